// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files that are not sound but name other sound: streaming manifests, playlists and
// session descriptions. A reader that follows them reaches the network or other files;
// the tests check that none is followed. A listener on the loopback counts who came.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace soundtest {

// A TCP listener on 127.0.0.1 that answers every request with 404 and counts them.
class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackListener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Port() const { return port_; }
    int Connections() const { return connections_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            if (poll(&waiting, 1, 20) <= 0) continue;
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++connections_;
            char request[4096];
            pollfd reading{client, POLLIN, 0};
            if (poll(&reading, 1, 2000) > 0) (void)!read(client, request, sizeof request);
            static const char kAnswer[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!write(client, kAnswer, sizeof kAnswer - 1);
            close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// Whether a file was opened between the watch's start and Opened().
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd_ >= 0) close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool Opened() const {
        alignas(inotify_event) char events[4096];
        return fd_ >= 0 && read(fd_, events, sizeof events) > 0;
    }

private:
    int fd_ = -1;
};

struct Manifest {
    std::string name;     // the file's name, with an extension of a sound format
    std::string text;     // what it holds
    bool reachesNetwork;  // else it names `secret`, a local file
};

// One of each kind that FFmpeg's demuxers follow. `port` is a LoopbackListener's; `secret`
// a sound file by absolute path, and `secretName` the same file relative to the folder the
// reader runs in.
inline std::vector<Manifest> Manifests(int port, const std::string& secret, const std::string& secretName) {
    const std::string host = "http://127.0.0.1:" + std::to_string(port);
    const auto dash = [](const std::string& base) {
        return "<?xml version=\"1.0\"?>\n"
               "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT2S\"\n"
               "     minBufferTime=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n"
               " <Period><AdaptationSet mimeType=\"audio/wav\" contentType=\"audio\">\n"
               "  <Representation id=\"a\" bandwidth=\"705600\" audioSamplingRate=\"44100\">\n"
               "   <BaseURL>" + base + "</BaseURL>\n"
               "  </Representation>\n"
               " </AdaptationSet></Period>\n"
               "</MPD>\n";
    };
    return {
        {"dash.m4a", dash(host + "/dash/seg.wav"), true},
        {"dash-file.wav", dash(secret), false},
        {"master.mp3", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\n" + host + "/variant.m3u8\n", true},
        {"playlist.m4a",
         "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\nfile:" + secret + "\n#EXT-X-ENDLIST\n", false},
        {"list.txt", "ffconcat version 1.0\nfile " + secretName + "\n", false},
        {"session",
         "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio " + std::to_string(port) +
             " RTP/AVP 0\n",
         true},
    };
}

}  // namespace soundtest
