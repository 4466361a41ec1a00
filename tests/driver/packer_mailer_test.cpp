// VeltMora between Debian's crashmail (the packer) and binkd (the mailer): a
// hub A holds in-transit file-attach messages from B (1:250/7) to C (1:100/3)
// and to another node (1:400/9); VeltMora runs with rules that allow B to C,
// then crashmail SCAN, then one binkd session from A to C on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/message_bytes.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

const fs::path crashmail = "/usr/bin/crashmail";
const fs::path binkd = "/usr/sbin/binkd";

// A port on 127.0.0.1 that nothing listens on just now.
int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    close(s);
    return ntohs(address.sin_port);
}

bool accepts_connections(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return connected;
}

// A peer program in a session of its own, its output into log, stopped by
// its process id when the object goes.
struct Peer {
    pid_t pid = -1;

    Peer(const std::vector<std::string>& args, const fs::path& log)
    {
        pid = fork();
        if (pid == 0) {
            setsid();
            signal(SIGPIPE, SIG_DFL);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<std::string> copies = args;
            std::vector<char*> argv;
            for (std::string& a : copies)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Peer() { stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Waits for the end, for at most about a minute; -1 when it had to be stopped.
    int wait_for_end()
    {
        for (int attempt = 0; attempt < 1200; ++attempt) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        return -1;
    }

    void stop()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// An in-transit file-attach message from 1:250/7 to the node, as a tosser
// leaves it in the NetMail area (crashmail reads the zones from INTL).
std::string transit_message(std::uint16_t dest_net, std::uint16_t dest_node,
                            const std::string& subject, const std::string& msgid)
{
    std::string header = with_subject(sample_header(), subject);
    header = with_bytes(header, 166, std::string{char(dest_node & 0xFF), char(dest_node >> 8)});
    header = with_bytes(header, 174, std::string{char(dest_net & 0xFF), char(dest_net >> 8)});
    return header + "\x01INTL 1:" + std::to_string(dest_net) + "/" + std::to_string(dest_node) +
           " 1:250/7\r\x01MSGID: 1:250/7 " + msgid + "\rHere are the files.\r" +
           std::string(1, '\0');
}

std::string inbound_packets(const fs::path& inbound)
{
    std::string all;
    for (const fs::directory_entry& entry : fs::directory_iterator(inbound))
        if (entry.path().extension() == ".pkt")
            all += read_file_bytes(entry.path());
    return all;
}

class PackerAndMailer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!fs::exists(crashmail) || !fs::exists(binkd))
            GTEST_SKIP() << "needs Debian's crashmail (" << crashmail << ") and binkd (" << binkd
                         << "): apt-get install crashmail binkd (.ci/run installs them)";
        for (const char* dir : {"A/netmail", "A/files", "A/outbound", "A/inbound", "A/tmp", "A/bad",
                                "A/received", "C/inbound", "C/outbound", "C/tmp"})
            fs::create_directories(scratch.path / dir);
        write_file_bytes(hub / "VELTMORA.RTE", "MyNode 1:100/1\nFrom 1:250/7 1:100/3\n");
        program = copy_program(hub);
        write_settings(program, (hub / "netmail").string() + "/", files.string() + "/", "VELTMORA",
                       true);
        write_crashmail_settings();
    }

    void write_crashmail_settings() const
    {
        const std::string a = hub.string();
        // The NetMail area in MSG form, shared with VeltMora; KillSent obeyed.
        write_file_bytes(hub / "crashmail.prefs", "SYSOP \"Hub Operator\"\n"
                                                  "LOGFILE \"" +
                                                      a +
                                                      "/crashmail.log\"\n"
                                                      "LOGLEVEL 6\n"
                                                      "DUPEFILE \"" +
                                                      a +
                                                      "/dupes\" 200\n"
                                                      "DUPEMODE IGNORE\n"
                                                      "DEFAULTZONE 1\n"
                                                      "INBOUND \"" +
                                                      a +
                                                      "/inbound\"\n"
                                                      "OUTBOUND \"" +
                                                      a +
                                                      "/outbound\"\n"
                                                      "TEMPDIR \"" +
                                                      a +
                                                      "/tmp\"\n"
                                                      "CREATEPKTDIR \"" +
                                                      a +
                                                      "/tmp\"\n"
                                                      "PACKETDIR \"" +
                                                      a +
                                                      "/outbound\"\n"
                                                      "STATSFILE \"" +
                                                      a +
                                                      "/crashmail.stats\"\n"
                                                      "ALLOWKILLSENT\n"
                                                      "AKA 1:100/1.0\n"
                                                      "DOMAIN \"FidoNet\"\n"
                                                      "NODE 1:100/3.0 \"\" \"\"\n"
                                                      "ROUTE \"*:*/*.*\" \"*:*/*.*\" 1:100/1.0\n"
                                                      "NETMAIL \"NETMAIL\" 1:100/1.0 MSG \"" +
                                                      a +
                                                      "/netmail\"\n"
                                                      "AREA \"BAD\" 1:100/1.0 MSG \"" +
                                                      a + "/bad\"\n");
    }

    std::string binkd_settings(const fs::path& node, const std::string& address,
                               const std::string& peer) const
    {
        const std::string n = node.string();
        return "domain fidonet " + n +
               "/outbound 1\n"
               "address " +
               address +
               "@fidonet\n"
               "sysname \"" +
               address +
               "\"\n"
               "location \"loopback\"\n"
               "sysop \"Operator\"\n"
               "nodeinfo 115200,TCP,BINKP\n"
               "inbound " +
               n +
               "/inbound\n"
               "inbound-nonsecure " +
               n +
               "/inbound\n"
               "temp-inbound " +
               n +
               "/tmp\n"
               "log " +
               n +
               "/binkd.log\n"
               "loglevel 6\n"
               "try 1\n" +
               peer;
    }

    // VeltMora, crashmail SCAN, then one binkd session from A to C.
    void run_the_chain()
    {
        RunResult veltmora = run_program(program, {}, "", hub);
        ASSERT_EQ(255, veltmora.status) << veltmora.out << veltmora.err;
        reports = veltmora.out;

        RunResult scan = run_program(
            crashmail, {"SETTINGS", (hub / "crashmail.prefs").string(), "SCAN"}, "", hub);
        ASSERT_EQ(0, scan.status) << scan.out << scan.err;

        const int port = free_port();
        const fs::path c = scratch.path / "C";
        write_file_bytes(c / "binkd.cfg", binkd_settings(c, "1:100/3",
                                                         "iport " + std::to_string(port) +
                                                             "\nbindaddr 127.0.0.1\n"
                                                             "node 1:100/1@fidonet - -\n"));
        write_file_bytes(hub / "binkd.cfg", binkd_settings(hub, "1:100/1",
                                                           "node 1:100/3@fidonet 127.0.0.1:" +
                                                               std::to_string(port) + " -\n"));
        Peer server({binkd.string(), "-s", (c / "binkd.cfg").string()}, c / "binkd.out");
        bool listening = false;
        for (int attempt = 0; attempt < 200 && !(listening = accepts_connections(port)); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(listening) << read_file_bytes(c / "binkd.out");
        // Client only: calls C for what the outbound holds and quits.
        Peer client({binkd.string(), "-p", (hub / "binkd.cfg").string()}, hub / "binkd.out");
        ASSERT_EQ(0, client.wait_for_end()) << read_file_bytes(hub / "binkd.out");
        server.stop();
    }

    ScratchDir scratch{"/tmp/vm.XXXXXX"}; // short: the file-area path goes into each subject
    fs::path hub = scratch.path / "A";
    fs::path files = hub / "files";
    fs::path inbound = scratch.path / "C" / "inbound";
    fs::path program;
    std::string reports;
};

TEST_F(PackerAndMailer, AllowedFilesAndTheirMessageArriveAndRefusedOnesStay)
{
    write_file_bytes(files / "NODEDIFF.A23", "the nodelist difference");
    write_file_bytes(files / "SECRET.ZIP", "not for 1:400/9");
    // Named in lower case: crashmail exports only *.msg files so named.
    write_file_bytes(hub / "netmail/2.msg", transit_message(100, 3, "NODEDIFF.A23", "00000002"));
    const std::string refused = transit_message(400, 9, "SECRET.ZIP", "00000003");
    write_file_bytes(hub / "netmail/3.msg", refused);

    run_the_chain();

    EXPECT_NE(std::string::npos, reports.find("File(s): " + files.string() + "/NODEDIFF.A23\n"))
        << reports;
    EXPECT_EQ("the nodelist difference", read_file_bytes(inbound / "NODEDIFF.A23"));
    std::string packets = inbound_packets(inbound);
    EXPECT_NE(std::string::npos, packets.find("MSGID: 1:250/7 00000002")) << "the message";
    EXPECT_FALSE(fs::exists(hub / "netmail/2.msg")) << "KillSent: crashmail deleted it once sent";

    EXPECT_EQ(std::string::npos, packets.find("MSGID: 1:250/7 00000003"));
    EXPECT_FALSE(fs::exists(inbound / "SECRET.ZIP"));
    EXPECT_EQ("not for 1:400/9", read_file_bytes(files / "SECRET.ZIP"));
    EXPECT_EQ(refused, read_file_bytes(hub / "netmail/3.msg"));
}

TEST_F(PackerAndMailer, ANameInAnotherLetterCaseArrivesUnderTheStoredName)
{
    write_file_bytes(files / "MIXED.ZIP", "stored in capitals");
    write_file_bytes(hub / "netmail/4.msg", transit_message(100, 3, "mixed.zip", "00000004"));

    run_the_chain();

    EXPECT_NE(std::string::npos, reports.find("File(s): " + files.string() + "/MIXED.ZIP\n"))
        << reports;
    EXPECT_EQ("stored in capitals", read_file_bytes(inbound / "MIXED.ZIP"));
    EXPECT_NE(std::string::npos, inbound_packets(inbound).find("MSGID: 1:250/7 00000004"));
}

} // namespace
