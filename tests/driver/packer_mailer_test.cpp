// A hub between two nodes with Debian's crashmail (tosser and packer) and
// binkd (mailer), set up from the shipped example files of examples/node/
// with only their paths, ports and the receiving node's host changed. Node B
// (1:250/7) writes netmail with file attaches and sends it with crashmail
// SCAN and a binkd poll to the hub A (1:100/1), whose binkd server receives
// it; A's ftn-run tosses (crashmail hands the in-transit attaches to
// veltmora-import), re-attaches with VeltMora, packs, and polls node C
// (1:100/3), whose binkd server receives it. A's programs run in a namespace
// whose /dev/log is the test's; every server listens on 127.0.0.1 only, on
// a free port, and is stopped by its process id.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/gate.h"
#include "support/launch.h"
#include "support/log_namespace.h"
#include "support/message_bytes.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace
{

const fs::path crashmail = "/usr/bin/crashmail";
const fs::path binkd = "/usr/sbin/binkd";
const fs::path examples = fs::path(VELTMORA_SOURCE_DIR) / "examples" / "node";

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
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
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

    // Waits for the end, for at most about two minutes; -1 when it had to be stopped.
    int wait_for_end()
    {
        for (int attempt = 0; attempt < 2400; ++attempt) {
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

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& all)
{
    for (const auto& [from, to] : all)
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    return text;
}

std::string without_lines_containing(const std::string& text, const std::string& part)
{
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        if (line.find(part) == std::string::npos)
            kept += line;
        at = end;
    }
    return kept;
}

// A message as B's sysop writes it: Local, FileAttached when files are
// named (their paths on B), KillSent, Private; with INTL and MSGID.
std::string netmail(std::uint16_t orig_node, std::uint16_t dest_net, std::uint16_t dest_node,
                    const std::string& subject, const std::string& msgid)
{
    std::string header = with_subject(sample_header(), subject);
    header = with_bytes(header, 166, std::string{char(dest_node & 0xFF), char(dest_node >> 8)});
    header = with_bytes(header, 168, std::string{char(orig_node & 0xFF), char(orig_node >> 8)});
    header = with_bytes(header, 174, std::string{char(dest_net & 0xFF), char(dest_net >> 8)});
    header = with_attribute(header, subject.empty() ? "\x81\x01"sv : "\x91\x01"sv);
    return header + "\x01INTL 1:" + std::to_string(dest_net) + "/" + std::to_string(dest_node) +
           " 1:250/" + std::to_string(orig_node) + "\r\x01MSGID: 1:250/" +
           std::to_string(orig_node) + " " + msgid + "\rHere are the files.\r" +
           std::string(1, '\0');
}

struct Received {
    std::map<std::string, std::string> files; // name and content
    std::string packets;                      // every packet's bytes
};

class HubBetweenNodes : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!fs::exists(crashmail) || !fs::exists(binkd))
            GTEST_SKIP() << "needs Debian's crashmail (" << crashmail << ") and binkd (" << binkd
                         << "): apt-get install crashmail binkd (.ci/run installs them)";
        if (std::string refusal = log_namespace_refusal(dev); !refusal.empty())
            GTEST_SKIP() << refusal;
        for (const char* dir :
             {"A/node", "A/inb", "A/inb-unknown", "A/outb", "A/tmp", "A/tmp-inb", "A/netmail",
              "A/bad", "A/log", "B/netmail", "B/files", "B/outbound", "B/inbound", "B/tmp", "B/bad",
              "C/inbound", "C/unknown", "C/outbound", "C/tmp"})
            fs::create_directories(scratch.path / dir);
        install_hub(true);
        set_up_b();
        set_up_c();
    }

    // A's files from examples/node, only paths, ports and C's host changed.
    void install_hub(bool with_import)
    {
        const std::vector<std::pair<std::string, std::string>> changes = {
            {"/var/spool/ftn", hub.string()},
            {"/var/log/binkd", (hub / "log").string()},
            {"/etc/binkd/binkd.cfg", (node / "binkd.cfg").string()},
            {"/usr/bin/veltmora-import", VELTMORA_IMPORT_EXE},
            {"iport 24554", "iport " + std::to_string(port_a)},
            {"bindaddr 0.0.0.0", "bindaddr 127.0.0.1"},
            {"node-c.example.org", "127.0.0.1:" + std::to_string(port_c)}};
        std::string prefs = replaced(read_file_bytes(examples / "crashmail.prefs"), changes);
        if (!with_import)
            prefs =
                without_lines_containing(without_lines_containing(prefs, "FILTER "), "EXECUTE ");
        write_file_bytes(node / "crashmail.prefs", prefs);
        write_file_bytes(node / "binkd.cfg",
                         replaced(read_file_bytes(examples / "binkd.conf"), changes));
        write_file_bytes(node / "ftn-run",
                         replaced(read_file_bytes(examples / "ftn-run"), changes));
        fs::permissions(node / "ftn-run", fs::perms::owner_all);
        fs::copy_file(examples / "VELTMORA.RTE", node / "VELTMORA.RTE",
                      fs::copy_options::overwrite_existing);
        fs::path program = copy_program(node);
        write_settings(program, (hub / "netmail").string() + "/", files.string() + "/", "VELTMORA",
                       true);
    }

    void set_up_b() const
    {
        const std::string b = (scratch.path / "B").string();
        std::string sending = read_file_bytes(examples / "sending-node.prefs");
        write_file_bytes(scratch.path / "B/crashmail.prefs",
                         "SYSOP \"Bee Operator\"\nLOGFILE \"" + b +
                             "/crashmail.log\"\nLOGLEVEL 6\nDEFAULTZONE 1\nINBOUND \"" + b +
                             "/inbound\"\nOUTBOUND \"" + b + "/outbound\"\nPACKETDIR \"" + b +
                             "/outbound\"\nTEMPDIR \"" + b + "/tmp\"\nCREATEPKTDIR \"" + b +
                             "/tmp\"\nSTATSFILE \"" + b +
                             "/crashmail.stats\"\nALLOWKILLSENT\nAKA 1:250/7.0\n"
                             "DOMAIN \"FidoNet\"\n" +
                             sending +
                             "NODE 1:100/1.0 \"\" \"\"\nNETMAIL \"NETMAIL\" 1:250/7.0 MSG \"" + b +
                             "/netmail\"\nAREA \"BAD\" 1:250/7.0 MSG \"" + b + "/bad\"\n");
        write_file_bytes(scratch.path / "B/binkd.cfg",
                         binkd_settings("B", "1:250/7",
                                        "node 1:100/1@fidonet 127.0.0.1:" + std::to_string(port_a) +
                                            " password-of-250-7\n"));
    }

    void set_up_c() const
    {
        write_file_bytes(scratch.path / "C/binkd.cfg",
                         binkd_settings("C", "1:100/3",
                                        "iport " + std::to_string(port_c) +
                                            "\nbindaddr 127.0.0.1\n"
                                            "node 1:100/1@fidonet - password-of-100-3\n"));
    }

    std::string binkd_settings(const std::string& name, const std::string& address,
                               const std::string& peer) const
    {
        const std::string n = (scratch.path / name).string();
        return "domain fidonet " + n + "/outbound 1\naddress " + address + "@fidonet\nsysname \"" +
               name +
               "\"\nlocation \"loopback\"\nsysop \"Operator\"\nnodeinfo 115200,TCP,BINKP\n"
               "inbound " +
               n + "/inbound\ninbound-nonsecure " + n + (name == "C" ? "/unknown" : "/inbound") +
               "\ntemp-inbound " + n + "/tmp\nlog " + n + "/binkd.log\nloglevel 6\ntry 1\n" + peer;
    }

    void start_servers()
    {
        server_a = std::make_unique<Peer>(
            std::vector<std::string>{binkd.string(), "-s", (node / "binkd.cfg").string()},
            hub / "binkd.out");
        server_c = std::make_unique<Peer>(
            std::vector<std::string>{binkd.string(), "-s", (scratch.path / "C/binkd.cfg").string()},
            scratch.path / "C/binkd.out");
        for (int port : {port_a, port_c}) {
            bool listening = false;
            for (int attempt = 0; attempt < 200 && !(listening = accepts_connections(port));
                 ++attempt)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_TRUE(listening) << "port " << port;
        }
    }

    // B sends what its sysop wrote: crashmail SCAN, then a binkd poll of A.
    void b_sends(const std::map<int, std::string>& messages)
    {
        for (const auto& [number, bytes] : messages)
            write_file_bytes(scratch.path / "B/netmail" / (std::to_string(number) + ".msg"), bytes);
        RunResult scan = run_program(
            crashmail, {"SETTINGS", (scratch.path / "B/crashmail.prefs").string(), "SCAN"}, "",
            scratch.path / "B");
        ASSERT_EQ(0, scan.status) << scan.out << scan.err;
        lower_case_on_the_way();
        Peer poll({binkd.string(), "-p", (scratch.path / "B/binkd.cfg").string()},
                  scratch.path / "B/binkd.out");
        ASSERT_EQ(0, poll.wait_for_end()) << read_file_bytes(scratch.path / "B/binkd.out");
    }

    // crashmail on both ends keeps the letters of a name; a DOS node's mailer
    // sends MIXED.ZIP as mixed.zip, which this does to B's outbound.
    void lower_case_on_the_way() const
    {
        const fs::path outbound = scratch.path / "B/outbound";
        if (!fs::exists(outbound / "MIXED.ZIP"))
            return;
        fs::rename(outbound / "MIXED.ZIP", outbound / "mixed.zip");
        for (const fs::directory_entry& entry : fs::directory_iterator(outbound))
            if (entry.path().extension() == ".flo")
                write_file_bytes(entry.path(), replaced(read_file_bytes(entry.path()),
                                                        {{"/MIXED.ZIP", "/mixed.zip"}}));
    }

    // A's cycle as its timer starts it; its log lines join logged.
    RunResult hub_cycle(const Launch& how = {})
    {
        LogSocket log(dev / "log");
        Launch in_namespace = how;
        in_namespace.args = in_log_namespace(dev, {(node / "ftn-run").string()});
        RunResult r = run_with(unshare_program, node, in_namespace);
        log.stop();
        logged += log.all();
        return r;
    }

    // What reached C's inbound, taken away as C's own tosser would.
    Received c_takes()
    {
        Received got;
        const fs::path inbound = scratch.path / "C/inbound";
        for (const fs::directory_entry& entry : fs::directory_iterator(inbound)) {
            std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".pkt")
                got.packets += read_file_bytes(entry.path());
            else
                got.files[name] = read_file_bytes(entry.path());
            fs::remove(entry.path());
        }
        return got;
    }

    std::map<std::string, std::string> contents_of(const fs::path& dir) const
    {
        std::map<std::string, std::string> all;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            if (entry.path().filename() != "VELTMORA.LCK") // it holds its last holder's pid
                all[entry.path().filename().string()] = read_file_bytes(entry.path());
        return all;
    }

    // The message of the area whose MSGID is msgid; empty when none is there.
    std::string message_with(const std::string& msgid) const
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(hub / "netmail"))
            if (std::string bytes = read_file_bytes(entry.path());
                bytes.find("MSGID: " + msgid + "\r") != std::string::npos)
                return bytes;
        return {};
    }

    std::string b_file(const std::string& name) const
    {
        return (scratch.path / "B/files" / name).string();
    }

    ScratchDir scratch{"/tmp/vm.XXXXXX"}; // short: the file-area path goes into each subject
    fs::path dev = scratch.path / "dev";
    fs::path hub = scratch.path / "A";
    fs::path node = hub / "node";
    fs::path files = hub / "inb"; // binkd's inbound is VeltMora's file area
    int port_a = free_port();
    int port_c = free_port();
    std::unique_ptr<Peer> server_a, server_c;
    std::string logged;
};

TEST_F(HubBetweenNodes, AllowedFilesReachCRefusedOnesStayAndANameSentAgainCarriesItsNewContent)
{
    start_servers();
    write_file_bytes(b_file("NODEDIFF.A23"), "nodediff of week 1");
    write_file_bytes(b_file("SECRET.ZIP"), "not for 1:400/9");
    write_file_bytes(b_file("OTHER.ZIP"), "from a node the rules do not know");
    write_file_bytes(b_file("ONE.ZIP"), "one");
    write_file_bytes(b_file("TWO.ZIP"), "two");
    write_file_bytes(b_file("MIXED.ZIP"), "sent in lower case");
    b_sends({{2, netmail(7, 100, 3, b_file("NODEDIFF.A23"), "00000002")},
             {3, netmail(7, 400, 9, b_file("SECRET.ZIP"), "00000003")},
             {4, netmail(8, 100, 3, b_file("OTHER.ZIP"), "00000004")},
             {5, netmail(7, 100, 3, b_file("ONE.ZIP") + " " + b_file("TWO.ZIP"), "00000005")},
             {6, netmail(7, 100, 3, b_file("MIXED.ZIP"), "00000006")},
             {7, netmail(7, 100, 3, b_file("GONE.ZIP"), "00000007")},
             {8, netmail(7, 100, 3, "", "00000008")}});

    RunResult first = hub_cycle();

    ASSERT_EQ(255, first.status) << first.out << first.err;
    Received c = c_takes();
    EXPECT_EQ((std::map<std::string, std::string>{{"NODEDIFF.A23", "nodediff of week 1"},
                                                  {"ONE.ZIP", "one"},
                                                  {"TWO.ZIP", "two"},
                                                  {"mixed.zip", "sent in lower case"}}),
              c.files)
        << first.out << first.err;
    for (const char* msgid : {"00000002", "00000005", "00000006", "00000007", "00000008"})
        EXPECT_NE(std::string::npos, c.packets.find(std::string("MSGID: 1:250/7 ") + msgid))
            << msgid;
    EXPECT_EQ(std::string::npos, c.packets.find("MSGID: 1:250/7 00000003"));
    EXPECT_EQ(std::string::npos, c.packets.find("MSGID: 1:250/8 00000004"));
    // The refused ones stay on A in transit with their files, each named in the log.
    const std::string refused_destination = message_with("1:250/7 00000003");
    const std::string refused_origin = message_with("1:250/8 00000004");
    ASSERT_FALSE(refused_destination.empty());
    ASSERT_FALSE(refused_origin.empty());
    EXPECT_EQ("\x31\x00"sv, refused_destination.substr(186, 2));
    EXPECT_EQ("not for 1:400/9", read_file_bytes(files / "SECRET.ZIP"));
    EXPECT_EQ("from a node the rules do not know", read_file_bytes(files / "OTHER.ZIP"));
    EXPECT_NE(std::string::npos, logged.find("from 250/7 to 400/9, files SECRET.ZIP")) << logged;
    EXPECT_NE(std::string::npos, logged.find("from 250/8 to 100/3, files OTHER.ZIP")) << logged;
    EXPECT_NE(std::string::npos,
              first.out.find("Not in the file area: " + files.string() + "/GONE.ZIP"))
        << first.out;

    // A second cycle with nothing new changes nothing.
    const auto area_before = contents_of(hub / "netmail");
    const auto files_before = contents_of(files);
    b_sends({});
    RunResult second = hub_cycle();
    ASSERT_EQ(255, second.status) << second.out << second.err;
    Received nothing = c_takes();
    EXPECT_TRUE(nothing.files.empty());
    EXPECT_TRUE(nothing.packets.empty());
    EXPECT_EQ(area_before, contents_of(hub / "netmail"));
    EXPECT_EQ(files_before, contents_of(files));

    // A name already sent comes again with new content, and one that a
    // refused message still waits for comes for a node it may reach. (Sizes
    // differ from the first ones: binkd takes a file of the same name, size
    // and time to the second for one it already has, and drops it.)
    write_file_bytes(b_file("NODEDIFF.A23"), "nodediff of week 2, longer");
    write_file_bytes(b_file("SECRET.ZIP"), "now for node 1:100/3");
    b_sends({{9, netmail(7, 100, 3, b_file("NODEDIFF.A23"), "00000009")},
             {10, netmail(7, 100, 3, b_file("SECRET.ZIP"), "00000010")}});
    RunResult third = hub_cycle();
    ASSERT_EQ(255, third.status) << third.out << third.err;
    Received again = c_takes();
    EXPECT_EQ((std::map<std::string, std::string>{{"NODEDIFF.A23", "nodediff of week 2, longer"},
                                                  {"SECRET.ZIP.1", "now for node 1:100/3"}}),
              again.files)
        << third.out << third.err;
    EXPECT_NE(std::string::npos, again.packets.find("MSGID: 1:250/7 00000009"));
    EXPECT_NE(std::string::npos, again.packets.find("MSGID: 1:250/7 00000010"));
    EXPECT_EQ("nodediff of week 1", read_file_bytes(files / "NODEDIFF.A23.sent"));
    EXPECT_EQ("not for 1:400/9", read_file_bytes(files / "SECRET.ZIP"));
    EXPECT_EQ(refused_destination, message_with("1:250/7 00000003"));
    EXPECT_NE(std::string::npos, logged.find("SECRET.ZIP arrived as " + files.string() +
                                             "/SECRET.ZIP.1 while a message of the area still "
                                             "waits"))
        << logged;
}

// veltmora-import cannot store the message (the message area is gone):
// crashmail stops tossing and keeps the packet, the cycle says so and ends
// with 1, and once the area is back the next cycle delivers it.
TEST_F(HubBetweenNodes, AMessageThatCannotBeStoredStaysInItsPacketUntilTheNextCycle)
{
    start_servers();
    write_file_bytes(b_file("NODEDIFF.A23"), "nodediff of week 1");
    b_sends({{2, netmail(7, 100, 3, b_file("NODEDIFF.A23"), "00000002")}});
    fs::rename(hub / "netmail", hub / "netmail.away");

    RunResult failed = hub_cycle();

    EXPECT_EQ(1, failed.status) << failed.out << failed.err;
    EXPECT_NE(std::string::npos, failed.err.find("the tosser keeps the message")) << failed.err;
    EXPECT_NE(std::string::npos, failed.err.find("ftn-run: packets left in " + files.string()))
        << failed.err;
    EXPECT_TRUE(c_takes().files.empty());

    fs::rename(hub / "netmail.away", hub / "netmail");
    RunResult next = hub_cycle();
    ASSERT_EQ(255, next.status) << next.out << next.err;
    Received c = c_takes();
    EXPECT_EQ((std::map<std::string, std::string>{{"NODEDIFF.A23", "nodediff of week 1"}}),
              c.files);
    EXPECT_NE(std::string::npos, c.packets.find("MSGID: 1:250/7 00000002"));
}

// The same hub without the FILTER and EXECUTE lines: crashmail refuses to
// route the file attach and bounces it to its sender; nothing reaches C.
TEST_F(HubBetweenNodes, WithoutVeltmoraImportNothingReachesC)
{
    install_hub(false);
    start_servers();
    write_file_bytes(b_file("NODEDIFF.A23"), "nodediff of week 1");
    b_sends({{2, netmail(7, 100, 3, b_file("NODEDIFF.A23"), "00000002")}});

    RunResult cycle = hub_cycle();

    EXPECT_EQ(255, cycle.status) << cycle.out << cycle.err;
    Received c = c_takes();
    EXPECT_TRUE(c.files.empty());
    EXPECT_EQ(std::string::npos, c.packets.find("MSGID: 1:250/7 00000002"));
    EXPECT_NE(std::string::npos,
              read_file_bytes(node / "crashmail.log").find("Refused to route file-attach"));
}

// While VeltMora works (held at the gate as it opens its routing file), the
// cycle holds crashmail's own lock, so that no crashmail works on the area
// meanwhile; the lock goes with the run.
TEST_F(HubBetweenNodes, TheCycleHoldsCrashmailsLockWhileVeltmoraWorks)
{
    start_servers();
    const fs::path busy = node / "crashmail.prefs.busy";
    Gate gate(scratch.path);
    LogSocket log(dev / "log");
    Launch how = with_environment(gate.environment("open:VELTMORA.RTE"));
    how.args = in_log_namespace(dev, {(node / "ftn-run").string()});
    Child cycle = launch(unshare_program, node, how);
    ASSERT_TRUE(gate.reached(cycle));
    EXPECT_TRUE(fs::exists(busy));
    gate.release();
    RunResult r = finish(cycle);
    EXPECT_EQ(255, r.status) << r.out << r.err;
    EXPECT_FALSE(fs::exists(busy));
}

} // namespace
