// `zevrun now-playing --json` end to end on this machine: real processes named
// like the DJ applications, their files where the applications keep them, and
// for VirtualDJ a real endpoint served by the process that plays VirtualDJ.
// Nothing about the system is faked; the chain sees what the OS shows.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/cli.h"
#include "core/json.h"
#include "nowplaying/djay_fixture.h"
#include "nowplaying/serato_fixture.h"
#include "nowplaying/sqlite_fixture.h"
#include "nowplaying/system.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A program copied under another name and started, so the process list shows
// that name; ended and reaped when the object goes.
class NamedProcess {
public:
    // Copies `program` to `folder`/`name` and runs it with `args`. With
    // `readLine`, the first line of its standard output is kept in Line().
    NamedProcess(const std::string& folder, const std::string& program, const std::string& name,
                 std::vector<std::string> args, bool readLine = false) {
        const std::filesystem::path copy = std::filesystem::path(folder) / name;
        std::error_code ec;
        std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            error_ = "copy " + program + ": " + ec.message();
            return;
        }
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all, ec);

        int out[2] = {-1, -1};
        if (readLine && ::pipe2(out, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (readLine) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> argvText{copy.string()};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (readLine) ::close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            error_ = "spawn " + name + " failed";
            if (readLine) ::close(out[0]);
            return;
        }
        if (readLine) {
            char c;
            while (::read(out[0], &c, 1) == 1 && c != '\n') line_.push_back(c);
            ::close(out[0]);
        }
    }
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;
    ~NamedProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    const std::string& Error() const { return error_; }
    const std::string& Line() const { return line_; }

private:
    pid_t pid_ = -1;
    std::string error_;
    std::string line_;
};

struct CLIRun {
    int status;
    std::string out;
    std::string err;
};

CLIRun nowPlaying(std::vector<std::string> options = {"--json"}) {
    CLIRun r{};
    app::CLIOutput io{[&](std::string_view s) { r.out.append(s); }, [&](std::string_view s) { r.err.append(s); }};
    options.insert(options.begin(), "now-playing");
    r.status = app::RunCommandLine(options, io);
    return r;
}

struct Named {
    std::string title, artist, album, key, source, detection;
    double bpm;
};

void expectNames(const CLIRun& r, const Named& want) {
    ASSERT_EQ(r.status, 0) << r.err;
    auto parsed = core::json::Parse(r.out);
    ASSERT_TRUE(parsed) << r.out;
    const auto& v = *parsed;
    EXPECT_EQ(v.value("title", ""), want.title) << r.out;
    EXPECT_EQ(v.value("artist", ""), want.artist) << r.out;
    EXPECT_EQ(v.value("album", ""), want.album) << r.out;
    EXPECT_EQ(v.value("key", ""), want.key) << r.out;
    EXPECT_EQ(v.value("source", ""), want.source) << r.out;
    EXPECT_EQ(v.value("detection", ""), want.detection) << r.out;
    EXPECT_EQ(v.value("bpm", -1.0), want.bpm) << r.out;
}

class NowPlayingCommand : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::CreateDirectories(apps_.Path()));
        // The applications' folders all live in this test's folder; no bus, no
        // display, so no media session and no window is found.
        env_.Set("LocalAppData", home_.Join("Local"));
        env_.Set("LOCALAPPDATA", home_.Join("Local"));
        env_.Set("USERPROFILE", home_.Path());
        env_.Set("HOME", home_.Path());
        env_.Set("XDG_CONFIG_HOME", home_.Join("config"));
        env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.Join("no-bus"));
        env_.Set("DISPLAY", std::nullopt);
        env_.Set("VIRTUALDJ_NETWORK_CONTROL_TOKEN", std::nullopt);
    }

    testsupport::TempDir home_;
    testsupport::TempDir apps_;
    testsupport::ScopedEnv env_;
};

TEST_F(NowPlayingCommand, NothingRunningNamesNoTrack) {
    CLIRun r = nowPlaying();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("no playing track detected: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("now-playing --explain"), std::string::npos) << r.err;
}

TEST_F(NowPlayingCommand, SeratoFromItsPerformanceHistory) {
    ZEVRUN_SKIP_WITHOUT_SQLITE();
    const std::string folder = platform::JoinPath(platform::JoinPath(home_.Join("Local"), "Serato"), "Library");
    ASSERT_TRUE(platform::CreateDirectories(folder));
    {
        testsupport::SQLiteFile db(platform::JoinPath(folder, "master.sqlite"));
        ASSERT_TRUE(db.Ok()) << db.Error();
        seratofixture::Entry played{1, "Old Song", "Old Artist", 1709290100, 1709290400};
        seratofixture::Entry open{2, "Strobe", "deadmau5", 1709290500};
        open.album = "For Lack of a Better Name";
        ASSERT_TRUE(db.Exec(std::string(seratofixture::kHistorySchema) + played.Insert() + open.Insert()));
    }
    NamedProcess serato(apps_.Path(), "/bin/sleep", "Serato DJ Pro", {"60"});
    ASSERT_EQ(serato.Error(), "");
    expectNames(nowPlaying(), {"Strobe", "deadmau5", "For Lack of a Better Name", "Am", "Serato DJ Pro",
                               "Serato performance history", 124});

    // Every source answers in chain order, and Serato's line names the track.
    CLIRun explained = nowPlaying({"--explain"});
    ASSERT_EQ(explained.status, 0) << explained.err;
    std::vector<std::string> lines;
    for (std::size_t from = 0, at; (at = explained.out.find('\n', from)) != std::string::npos; from = at + 1) {
        lines.push_back(explained.out.substr(from, at - from));
    }
    ASSERT_EQ(lines.size(), 6u) << explained.out;
    const char* sources[] = {"Mixxx", "djay Pro", "VirtualDJ", "rekordbox", "Serato DJ"};
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(lines[i].rfind(std::to_string(i + 1) + ". " + sources[i - 1] + ": ", 0), 0u) << lines[i];
    }
    EXPECT_NE(lines[5].find("Strobe"), std::string::npos) << lines[5];
    // Serato's library folder is there to be watched; VirtualDJ's history
    // folder is not, so it is polled and says why.
    EXPECT_TRUE(lines[5].ends_with(" [signals changes]")) << lines[5];
    EXPECT_NE(lines[3].find(" [polled: watch "), std::string::npos) << lines[3];
    EXPECT_TRUE(lines[3].ends_with(": no such file or directory]")) << lines[3];

    // The same answers as JSON: the track where one was found, else the error.
    CLIRun json = nowPlaying({"--explain", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    auto parsed = core::json::Parse(json.out);
    ASSERT_TRUE(parsed) << json.out;
    ASSERT_TRUE(parsed->is_array()) << json.out;
    ASSERT_EQ(parsed->size(), 6u) << json.out;
    for (std::size_t i = 1; i < 6; ++i) {
        const auto& report = (*parsed)[i];
        SCOPED_TRACE(report.dump());
        EXPECT_EQ(report.value("source", ""), sources[i - 1]);
        if (i == 5) {
            EXPECT_EQ(report["signals"], core::json::Value(true));
            EXPECT_TRUE(report["polled"].is_null());
            EXPECT_TRUE(report["error"].is_null());
            EXPECT_EQ(report["track"].value("title", ""), "Strobe");
            EXPECT_EQ(report["track"].value("source", ""), "Serato DJ Pro");
        } else {
            EXPECT_TRUE(report["track"].is_null());
            EXPECT_FALSE(report.value("error", "").empty());
        }
        if (i == 3) {
            EXPECT_EQ(report["signals"], core::json::Value(false));
            EXPECT_NE(report.value("polled", "").find("VirtualDJ"), std::string::npos);
        }
    }
}

TEST_F(NowPlayingCommand, DjayProFromItsPlayHistory) {
    ZEVRUN_SKIP_WITHOUT_SQLITE();
    auto system = nowplaying::NewOSSystem();
    const std::string path = nowplaying::djayMediaLibraryPath(*system);
    ASSERT_EQ(path.rfind(home_.Path(), 0), 0u) << path;
    {
        djayfixture::MediaLibrary library(path);
        ASSERT_TRUE(library.Ok());
        djayfixture::RecordParts parts;
        parts.title = "Opus";
        parts.artist = "Eric Prydz";
        parts.duration = 540;
        parts.startTime = djayfixture::secondsSinceReference(std::chrono::system_clock::now() - 30s);
        library.AddHistoryItem(1, djayfixture::record(parts));
        library.AddAnalyzedBPM(2, "mediaItemAnalyzedData", djayfixture::kMediaID, "126");
    }
    NamedProcess djay(apps_.Path(), "/bin/sleep", "djayApp", {"60"});
    ASSERT_EQ(djay.Error(), "");
    expectNames(nowPlaying(), {"Opus", "Eric Prydz", "", "", "djay Pro", "djay Pro play history", 126});
}

// The process named VirtualDJ serves the Network Control endpoint itself, so
// the port is found through the process's own listening sockets. It insists
// on the token from the environment.
TEST_F(NowPlayingCommand, VirtualDJFromItsEndpoint) {
    const std::string server = R"py(
import http.server
class Endpoint(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        ok = self.path.startswith("/query?script=deck+master+play") and \
             self.headers.get("Authorization") == "Bearer e2e-token"
        body = b"Levels|||Avicii|||Levels EP|||House|||126.00|||C#m" if ok else b""
        self.send_response(200 if ok else 403)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
s = http.server.HTTPServer(("127.0.0.1", 0), Endpoint)
print(s.server_address[1], flush=True)
s.serve_forever()
)py";
    env_.Set("VIRTUALDJ_NETWORK_CONTROL_TOKEN", " e2e-token ");
    NamedProcess virtualdj(apps_.Path(), "/usr/bin/python3", "VirtualDJ", {"-c", server}, true);
    ASSERT_EQ(virtualdj.Error(), "");
    ASSERT_FALSE(virtualdj.Line().empty()) << "the endpoint did not start";
    expectNames(nowPlaying(),
                {"Levels", "Avicii", "Levels EP", "C#m", "VirtualDJ", "VirtualDJ master-deck metadata", 126});
}

TEST_F(NowPlayingCommand, VirtualDJFromItsHistoryWithoutAnEndpoint) {
    const std::string history =
        platform::JoinPath(platform::JoinPath(home_.Join("Local"), "VirtualDJ"), "History");
    ASSERT_TRUE(platform::CreateDirectories(history));
    const auto started = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch() - 20s)
                             .count();
    testsupport::WriteFile(platform::JoinPath(history, "2026-12-15.m3u"),
                           "#EXTVDJ:<time>21:04</time><lastplaytime>" + std::to_string(started) +
                               "</lastplaytime><songlength>300</songlength>\r\nC:\\Music\\file.mp3\r\n");
    testsupport::WriteFile(platform::JoinPath(history, "tracklist.txt"), "21:04 : Daft Punk - One More Time\n");
    NamedProcess virtualdj(apps_.Path(), "/bin/sleep", "virtualdj", {"60"});
    ASSERT_EQ(virtualdj.Error(), "");
    expectNames(nowPlaying(), {"One More Time", "Daft Punk", "", "", "VirtualDJ", "VirtualDJ play history", 0});
}

}  // namespace
