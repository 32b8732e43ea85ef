/*
 * Checks on Linux that the VirtualDJ source finds its endpoint through the real listening ports of
 * a process. The test registers its own pid as VirtualDJ.exe and serves the deck script from an
 * in-process HTTP server. Only the port lookup goes to the OS.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "nowplaying/fake_system.h"
#include "nowplaying/sources.h"
#include "platform/tcp_ports.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

using testsupport::HttpServer;

// Everything scripted except the listening ports, which come from the OS:
// this test process plays VirtualDJ, its HTTP server the plugin's endpoint.
class RealPortsSystem : public testsupport::FakeSystem {
public:
    // Overrides only the port query; the processes, environment and everything else stay scripted
    // by FakeSystem.
    std::vector<std::uint16_t> ListeningTCPPorts(std::uint32_t pid) override {
        return platform::ListeningTCPPorts(pid);
    }
};

TEST(VirtualDJLinux, EndpointFoundThroughTheProcessesListeningPorts) {
    HttpServer server;
    server.SetHandler([](const HttpServer::Request& request) {
        HttpServer::Reply reply;
        // Only the query the source sends starts with this target, and any other path gets 404, so
        // a wrong request cannot produce the expected track.
        if (request.target.starts_with("/query?script=deck+master+play")) {
            reply.body = "Song A|||Artist B|||Album|||House|||124.00|||8A";
        } else {
            reply.status = 404;
            reply.reason = "Not Found";
        }
        return reply;
    });
    testsupport::TempDir local;
    RealPortsSystem system;
    system.AddProcess(static_cast<std::uint32_t>(::getpid()), "VirtualDJ.exe");
    // LOCALAPPDATA points at an empty folder, so there is no history to fall back on and the track
    // must come from the server.
    system.SetEnv("LOCALAPPDATA", local.Path());

    nowplaying::Look look(system);
    auto got = nowplaying::currentVirtualDJ(core::Context(), look);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Title, "Song A");
    EXPECT_EQ(got->Artist, "Artist B");
    EXPECT_EQ(got->BPM, 124);
    EXPECT_EQ(got->Detection, "VirtualDJ master-deck metadata");
    EXPECT_FALSE(server.Requests().empty());
}

}  // namespace
