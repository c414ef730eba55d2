/*
 * End-to-end tests of create_seatbelt_command_args_with_profile on a fake host whose workspace is
 * /w. try_build splits the returned arguments into three parts: the profile text after -p, the -D
 * name=value definitions up to "--", and the command after it. read then parses the profile with
 * those values, so Profile queries show what a path or connection would be granted. Separate
 * tables cover proxy port extraction from the environment and the fixed protection rules for a
 * per-user folder.
 */
#include "sarvik/sandboxing/seatbelt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "sarvik/absolute_path/fake_file_system.h"
#include "sarvik/protocol/models.h"
#include "sarvik/sandboxing/testing/fake_network_proxy.h"
#include "sarvik/sbpl/profile.h"

namespace sarvik::sandboxing {
namespace {

using absolute_path::FakeFileSystem;
using protocol::FileSystemAccessMode;
using protocol::FileSystemPath;
using protocol::FileSystemSandboxEntry;
using protocol::FileSystemSandboxPolicy;
using protocol::FileSystemSpecialPath;
using protocol::SandboxPolicy;
using ::testing::HasSubstr;
using ::testing::Not;

AbsolutePathBuf P(std::string_view text) {
  return *AbsolutePathBuf::from_absolute_path_checked(text);
}

// Gives one fixed answer for any path it is asked about.
class CaseSensitive final : public volume_case::VolumeCaseProbe {
 public:
  volume_case::CaseAnswer case_sensitive(std::string_view) const override { return {1, 0}; }
};

// Network settings for one build; the defaults mean no network, no enforcement, no context, no
// proxy and no extra sockets.
struct Network {
  bool enabled = false;
  bool enforce_managed = false;
  std::optional<ManagedNetworkSandboxContext> context;
  NetworkProxyHandle proxy;
  std::vector<AbsolutePathBuf> extra_sockets;
};

// A machine with a workspace /w holding a git folder, a home folder and /tmp.
class SeatbeltTest : public ::testing::Test {
 protected:
  SeatbeltTest() {
    fs_.add_dir("/w/src");
    fs_.add_dir("/w/.git");
    fs_.add_dir("/home/u/.ssh");
    fs_.add_file("/home/u/.ssh/id_rsa");
    fs_.add_dir("/tmp");
    fs_.add_dir("/etc");
    fs_.set_user_home("/home/u");
    fs_.set_current_dir("/w");
  }

  // param_names keeps the definitions in argument order, which the params lookup alone does not
  // record.
  struct Built {
    std::vector<std::string> args;
    std::string profile;
    sbpl::Params params;
    std::vector<std::string> param_names;
    std::vector<std::string> command;
  };

  // Returns the builder's error unchanged. On success it checks the layout -p, profile,
  // definitions, "--", command.
  std::expected<Built, SeatbeltCommandError> try_build(const FileSystemSandboxPolicy& policy,
                                                       Network network = {},
                                                       bool skip_platform_extras = false) {
    const AbsolutePathBuf cwd = P("/w");
    const std::optional<std::string> environment_id;
    auto args = create_seatbelt_command_args_with_profile(
        SeatbeltCommandInputs{
            .command = {"/bin/echo", "hi"},
            .file_system_sandbox_policy = policy,
            .sandbox_policy_cwd = cwd,
            .extra_allowed_unix_sockets = network.extra_sockets,
            .managed_network_context = network.context,
            .environment_id = environment_id,
            .network_proxy = network.proxy,
            .network_enabled = network.enabled,
            .enforce_managed_network = network.enforce_managed,
        },
        skip_platform_extras, std::nullopt, host_);
    if (!args) return std::unexpected(args.error());
    Built built{*args, {}, {}, {}, {}};
    EXPECT_EQ(built.args.at(0), "-p");
    built.profile = built.args.at(1);
    // Definitions start right after the profile text, at index 2.
    size_t i = 2;
    for (; i < built.args.size() && built.args[i] != "--"; ++i) {
      std::string_view define = built.args[i];
      EXPECT_TRUE(define.starts_with("-D")) << define;
      // The name is the text between "-D" and the first "="; the value is everything after it, so
      // a value may itself contain "=".
      size_t eq = define.find('=');
      std::string name(define.substr(2, eq - 2));
      built.param_names.push_back(name);
      built.params[name] = std::string(define.substr(eq + 1));
    }
    // Skips the "--" separator; everything after it is the command.
    built.command.assign(built.args.begin() + static_cast<ptrdiff_t>(i) + 1, built.args.end());
    return built;
  }

  // Records a failure and returns an empty Built, so the test keeps running.
  Built build(const FileSystemSandboxPolicy& policy, Network network = {}) {
    auto built = try_build(policy, std::move(network));
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    return built ? *built : Built{};
  }

  // Parses with the definitions so that params in the text resolve to real paths; the profile text
  // is printed on failure.
  sbpl::Profile read(const Built& built) {
    auto profile = sbpl::parse_profile(built.profile, built.params);
    EXPECT_TRUE(profile) << sbpl::describe(profile.error()) << "\n" << built.profile;
    return std::move(*profile);
  }

  // The default workspace-write policy, resolved against the fake host.
  FileSystemSandboxPolicy workspace_write() {
    return FileSystemSandboxPolicy::from(SandboxPolicy{SandboxPolicy::WorkspaceWrite{}}, host_);
  }

  // The per-user folder the tests expect to be closed; its name ends in the effective user id.
  std::string daemon_folder() { return "/tmp/sarvik-daemon-" + std::to_string(geteuid()); }

  // fs_ and probe_ are declared before host_, which is built from their addresses.
  FakeFileSystem fs_;
  CaseSensitive probe_;
  protocol::LocalHost host_{&fs_, &probe_};
};

TEST_F(SeatbeltTest, FullAccessProfile) {
  // Unrestricted policy with network on gives reads everywhere, writes through a regex that
  // matches every absolute path, and no parameters.
  Built built = build(FileSystemSandboxPolicy::unrestricted(), {.enabled = true});
  EXPECT_THAT(built.profile, HasSubstr("; allow read-only file operations\n(allow file-read*)"));
  EXPECT_THAT(built.profile, HasSubstr("(allow file-write* (regex #\"^/\"))"));
  // The full-access profile has no fcntl denial and no protection for the per-user folder.
  EXPECT_THAT(built.profile, Not(HasSubstr("system-fcntl")));
  EXPECT_THAT(built.profile, Not(HasSubstr("sarvik-daemon")));
  EXPECT_TRUE(built.params.empty());
  // The command passes through unchanged after "--".
  EXPECT_EQ(built.command, (std::vector<std::string>{"/bin/echo", "hi"}));

  sbpl::Profile profile = read(built);
  EXPECT_TRUE(profile.may_write("/w/src/a"));
  EXPECT_TRUE(profile.may_write("/w/.git/config"));
  EXPECT_TRUE(profile.may_read("/home/u/.ssh/id_rsa"));
  EXPECT_TRUE(profile.may_connect_tcp("localhost", 3128));
  EXPECT_TRUE(profile.may_connect_tcp("192.0.2.1", 443));
}

TEST_F(SeatbeltTest, ReadOnlyProfile) {
  Built built = build(FileSystemSandboxPolicy::from(SandboxPolicy{SandboxPolicy::ReadOnly{}}, host_));
  // Read-only: reads are allowed everywhere named, but there are no writes at all.
  sbpl::Profile profile = read(built);
  EXPECT_TRUE(profile.may_read("/w/src/a"));
  EXPECT_TRUE(profile.may_read("/etc/hosts"));
  EXPECT_FALSE(profile.may_write("/w/src/a"));
  EXPECT_FALSE(profile.may_write("/tmp/x"));
  // Network defaults to off, so even loopback ports are closed.
  EXPECT_FALSE(profile.may_connect_tcp("localhost", 3128));
  // The daemon socket folder is closed even to reading.
  EXPECT_FALSE(profile.may_read(daemon_folder() + "/d.sock"));
  EXPECT_FALSE(profile.may_connect_unix(daemon_folder() + "/d.sock"));
  // The read-only profile carries this fcntl denial, which the full-access profile lacks.
  EXPECT_THAT(built.profile, HasSubstr("(deny system-fcntl (fcntl-command 80 110))"));
}

TEST_F(SeatbeltTest, WorkspaceWriteProfileKeepsGitReadOnly) {
  Built built = build(workspace_write());
  sbpl::Profile profile = read(built);
  EXPECT_TRUE(profile.may_write("/w/src/a"));
  EXPECT_TRUE(profile.may_write("/w/new-file"));
  // The .git folder under the writable workspace stays unwritable, both the folder and its
  // contents, but it remains readable.
  EXPECT_FALSE(profile.may_write("/w/.git/config"));
  EXPECT_FALSE(profile.may_write("/w/.git"));
  EXPECT_TRUE(profile.may_read("/w/.git/config"));
  // Metadata folders that do not exist yet stay unwritable too.
  EXPECT_FALSE(profile.may_write("/w/.agents/x"));
  EXPECT_FALSE(profile.may_write("/w/.sarvik/config.toml"));
  // /tmp is writable under the default workspace-write policy.
  EXPECT_TRUE(profile.may_write("/tmp/scratch"));
  EXPECT_FALSE(profile.may_write("/etc/hosts"));
  EXPECT_TRUE(profile.may_read("/home/u/.ssh/id_rsa"));  // nothing denies it here
  EXPECT_FALSE(profile.may_connect_tcp("localhost", 3128));

  // Unlinking the workspace itself, or the folder holding .git, is refused.
  EXPECT_EQ(profile.evaluate({.operation = "file-write-unlink",
                              .path = "/w",
                              .vnode = sbpl::VnodeType::Directory}),
            sbpl::Action::Deny);
  // The workspace itself is bound to the first protected-ancestor parameter.
  EXPECT_EQ(built.params.at("PROTECTED_ANCESTOR_0"), "/w");
}

TEST_F(SeatbeltTest, DenyGlobAndDeniedSecretFolder) {
  FileSystemSandboxPolicy policy = workspace_write();
  policy.entries.push_back({FileSystemPath::glob("**/*.pem"), FileSystemAccessMode::Deny, {}});
  // Denying a folder closes it to both reading and writing, overriding the policy's general read
  // access.
  policy.entries.push_back(
      {FileSystemPath::from(P("/home/u/.ssh")), FileSystemAccessMode::Deny, {}});
  Built built = build(policy);
  sbpl::Profile profile = read(built);
  EXPECT_FALSE(profile.may_read("/home/u/.ssh/id_rsa"));
  EXPECT_FALSE(profile.may_write("/home/u/.ssh/id_rsa"));
  EXPECT_FALSE(profile.may_read("/w/src/server.pem"));
  EXPECT_FALSE(profile.may_write("/w/server.pem"));
  EXPECT_TRUE(profile.may_read("/w/src/a"));
  EXPECT_TRUE(profile.may_write("/w/src/a"));
  // The deny entries do not reopen .git for writing.
  EXPECT_FALSE(profile.may_write("/w/.git/config"));
  EXPECT_TRUE(profile.may_read("/etc/hosts"));
  EXPECT_THAT(built.profile,
              HasSubstr(R"((deny file-read* (regex #"^/w/(.*/)?[^/]*\.pem$")))"));
}

TEST_F(SeatbeltTest, ProxyPortsOnly) {
  // Ports 3128 and 8081, no local binding, no sockets, no allow-all.
  ManagedNetworkSandboxContext context{{3128, 8081}, false, {}, false};
  // With network off but enforcement on, only the context's ports are reachable, and only on
  // loopback.
  Built built = build(workspace_write(), {.enabled = false, .enforce_managed = true, .context = context});
  sbpl::Profile profile = read(built);
  EXPECT_TRUE(profile.may_connect_tcp("localhost", 3128));
  EXPECT_TRUE(profile.may_connect_tcp("127.0.0.1", 8081));
  EXPECT_FALSE(profile.may_connect_tcp("localhost", 8080));
  // The same port on a non-loopback address is refused, and binding to it is not allowed.
  EXPECT_FALSE(profile.may_connect_tcp("192.0.2.1", 3128));
  EXPECT_FALSE(profile.may_bind_tcp("localhost", 3128));
  EXPECT_FALSE(profile.may_connect_unix("/var/run/docker.sock"));
  // This service name appears when proxy ports are open; the tests with no ports expect it to be
  // absent.
  EXPECT_THAT(built.profile, HasSubstr("com.apple.TrustEvaluationAgent"));
}

TEST_F(SeatbeltTest, ProxyPortsFromARunningProxy) {
  // Without a context, the ports come from the running proxy's listener addresses.
  auto proxy = std::make_shared<testing::FakeNetworkProxy>();
  proxy->http_addr = "127.0.0.1:3128";
  proxy->socks_addr = "127.0.0.1:8081";
  Built built = build(workspace_write(), {.enabled = true, .enforce_managed = true, .proxy = proxy});
  sbpl::Profile profile = read(built);
  EXPECT_TRUE(profile.may_connect_tcp("localhost", 3128));
  EXPECT_TRUE(profile.may_connect_tcp("localhost", 8081));
  EXPECT_FALSE(profile.may_connect_tcp("localhost", 443));
  EXPECT_FALSE(profile.may_connect_tcp("192.0.2.1", 443));

  // With local binding on the fake proxy, any loopback port can be reached and local binding is
  // allowed, but remote hosts still are not. Network stays off in this build.
  proxy->local_binding = true;
  sbpl::Profile local = read(build(workspace_write(), {.enforce_managed = true, .proxy = proxy}));
  EXPECT_TRUE(local.may_connect_tcp("localhost", 5432));
  EXPECT_TRUE(local.may_bind_tcp("127.0.0.1", 9000));
  EXPECT_FALSE(local.may_connect_tcp("192.0.2.1", 443));
}

TEST_F(SeatbeltTest, AllUnixSockets) {
  // Only the last field is set: all Unix sockets are allowed and there are no ports.
  ManagedNetworkSandboxContext context{{}, false, {}, true};
  Built built = build(workspace_write(), {.context = context});
  sbpl::Profile profile = read(built);
  // Creating Unix sockets and connecting to arbitrary socket paths are both allowed.
  EXPECT_TRUE(profile.may_create_socket("AF_UNIX"));
  EXPECT_TRUE(profile.may_connect_unix("/var/run/docker.sock"));
  EXPECT_FALSE(profile.may_connect_tcp("localhost", 3128));
  // The daemon's own sockets stay out of reach.
  EXPECT_FALSE(profile.may_connect_unix(daemon_folder() + "/d.sock"));
  EXPECT_THAT(built.profile, Not(HasSubstr("TrustEvaluationAgent")));
}

TEST_F(SeatbeltTest, RestrictedUnixSocketsFromProxyAndExtras) {
  fs_.add_dir("/var/run");
  auto proxy = std::make_shared<testing::FakeNetworkProxy>();
  // The relative entry is expected to be dropped.
  proxy->unix_sockets = {"/var/run/b.sock", "relative.sock"};
  Built built = build(workspace_write(),
                      {.proxy = proxy, .extra_sockets = {P("/var/run/a.sock")}});
  sbpl::Profile profile = read(built);
  EXPECT_TRUE(profile.may_connect_unix("/var/run/b.sock"));
  EXPECT_TRUE(profile.may_connect_unix("/var/run/a.sock"));
  EXPECT_FALSE(profile.may_connect_unix("/var/run/c.sock"));
  // Sockets from the extras and from the proxy are merged: a.sock takes index 0 and b.sock index
  // 1. The relative entry adds nothing, so UNIX_SOCKET_PATH_1 is the last definition.
  EXPECT_EQ(built.params.at("UNIX_SOCKET_PATH_0"), "/var/run/a.sock");
  EXPECT_EQ(built.param_names.back(), "UNIX_SOCKET_PATH_1");
}

TEST_F(SeatbeltTest, NetworkPartShapes) {
  // No network at all: the part is empty but keeps its line.
  Built none = build(FileSystemSandboxPolicy::unrestricted());
  EXPECT_THAT(none.profile, HasSubstr("(allow file-write* (regex #\"^/\"))\n\n"));
  EXPECT_THAT(none.profile, Not(HasSubstr("network-outbound")));
  Built full = build(FileSystemSandboxPolicy::unrestricted(), {.enabled = true});
  // Network enabled without enforcement opens outbound and inbound traffic fully.
  EXPECT_THAT(full.profile, HasSubstr("(allow network-outbound)\n(allow network-inbound)\n"));
  // Enforced with no ports and no local binding: only the system services remain.
  Built enforced = build(workspace_write(), {.enabled = true, .enforce_managed = true,
                                             .context = ManagedNetworkSandboxContext{}});
  EXPECT_THAT(enforced.profile, Not(HasSubstr("remote ip")));
  EXPECT_THAT(enforced.profile, Not(HasSubstr("TrustEvaluationAgent")));
  EXPECT_THAT(enforced.profile, HasSubstr("com.apple.SystemConfiguration.configd"));
  EXPECT_FALSE(read(enforced).may_connect_tcp("localhost", 80));
  // The mach-lookup denial is in every profile.
  for (const Built* built : {&none, &full, &enforced}) {
    EXPECT_THAT(built->profile, HasSubstr("(deny mach-lookup (xpc-service-name-prefix \"\"))"));
  }
}

TEST_F(SeatbeltTest, ProtectedAncestorsAndParameterOrder) {
  fs_.add_dir("/w/a/b/c");
  // Read root /, write root /w, a read-only carve-out /w/a/b/c inside it, and one denied folder.
  FileSystemSandboxPolicy policy = FileSystemSandboxPolicy::restricted({
      {FileSystemPath::special(FileSystemSpecialPath::root()), FileSystemAccessMode::Read, {}},
      {FileSystemPath::from(P("/w")), FileSystemAccessMode::Write, {}},
      {FileSystemPath::from(P("/w/a/b/c")), FileSystemAccessMode::Read, {}},
      {FileSystemPath::from(P("/home/u/.ssh")), FileSystemAccessMode::Deny, {}},
  });
  Built built = build(policy, {.context = ManagedNetworkSandboxContext{{}, false, {"/s.sock"}, false}});
  // The folders from /w down to /w/a/b, which lie above the carve-out inside the write root, are
  // protected; /w/a/b/c itself is not.
  EXPECT_EQ(built.params.at("PROTECTED_ANCESTOR_0"), "/w");
  EXPECT_EQ(built.params.at("PROTECTED_ANCESTOR_1"), "/w/a");
  EXPECT_EQ(built.params.at("PROTECTED_ANCESTOR_2"), "/w/a/b");
  EXPECT_FALSE(built.params.contains("PROTECTED_ANCESTOR_3"));
  // Read roots, write roots, protected ancestors, Unix sockets.
  auto group = [](const std::string& name) {
    for (int i = 0; std::string_view prefix :
                    {"READABLE_ROOT_", "WRITABLE_ROOT_", "PROTECTED_ANCESTOR_", "UNIX_SOCKET_PATH_"}) {
      if (name.starts_with(prefix)) return i;
      ++i;
    }
    return -1;
  };
  std::vector<int> groups;
  for (const std::string& name : built.param_names) groups.push_back(group(name));
  // Sorted group numbers mean the definitions come grouped in that order; front 0 and back 3 show
  // that both end groups are present.
  EXPECT_TRUE(std::ranges::is_sorted(groups));
  EXPECT_EQ(groups.front(), 0);
  EXPECT_EQ(groups.back(), 3);
  // The definitions end exactly where "--" begins.
  EXPECT_EQ(built.args.at(2 + built.param_names.size()), "--");
  sbpl::Profile profile = read(built);
  // The read-only entry blocks writes under /w/a/b/c, while its parent stays writable.
  EXPECT_FALSE(profile.may_write("/w/a/b/c/file"));
  EXPECT_TRUE(profile.may_write("/w/a/b/file"));
  EXPECT_EQ(profile.evaluate({.operation = "file-write-unlink",
                              .path = "/w/a/b",
                              .vnode = sbpl::VnodeType::Directory}),
            sbpl::Action::Deny);
}

TEST_F(SeatbeltTest, PlatformDefaultsBringScratchFolders) {
  fs_.add_dir("/private/tmp");
  fs_.add_dir("/private/var/tmp");
  // Minimal read access plus write access to the project roots.
  FileSystemSandboxPolicy policy = FileSystemSandboxPolicy::restricted({
      {FileSystemPath::special(FileSystemSpecialPath::minimal()), FileSystemAccessMode::Read, {}},
      {FileSystemPath::special(FileSystemSpecialPath::project_roots()), FileSystemAccessMode::Write, {}},
  });
  Built built = build(policy);
  // The platform extras add a read subpath for /Applications.
  EXPECT_THAT(built.profile, HasSubstr("(allow file-read* (subpath \"/Applications\"))"));
  sbpl::Profile profile = read(built);
  // The extras make /private/tmp writable and /private/var/tmp readable.
  EXPECT_TRUE(profile.may_write("/private/tmp/x"));
  EXPECT_TRUE(profile.may_read("/private/var/tmp/x"));
  EXPECT_TRUE(profile.may_read("/usr/lib/libc.so"));
  EXPECT_FALSE(profile.may_read("/home/u/.ssh/id_rsa"));

  // skip_platform_extras drops those extras: the /Applications rule disappears and /private/tmp is
  // no longer writable.
  auto skipped = try_build(policy, {}, /*skip_platform_extras=*/true);
  ASSERT_TRUE(skipped);
  EXPECT_THAT(skipped->profile, Not(HasSubstr("/Applications")));
  EXPECT_FALSE(read(*skipped).may_write("/private/tmp/x"));
}

TEST_F(SeatbeltTest, SymlinkedWritableRootIsRefused) {
  fs_.add_dir("/data/real");
  fs_.add_symlink("/home/u/proj", "/data/real");
  FileSystemSandboxPolicy policy = FileSystemSandboxPolicy::restricted({
      {FileSystemPath::special(FileSystemSpecialPath::root()), FileSystemAccessMode::Read, {}},
      {FileSystemPath::from(P("/home/u/proj/sub")), FileSystemAccessMode::Write, {}},
  });
  // /home/u/proj is a link inside the write root's path, so the build fails with error kind
  // Seatbelt.
  auto built = try_build(policy);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind, SeatbeltCommandError::Kind::Seatbelt);
  EXPECT_THAT(built.error().message,
              HasSubstr("writable root /home/u/proj/sub contains symlink component /home/u/proj"));
}

TEST_F(SeatbeltTest, ProxyEnvironmentFailure) {
  auto proxy = std::make_shared<testing::FakeNetworkProxy>();
  proxy->environment_error = "failed to create network proxy for environment `dev`";
  std::optional<std::string> environment_id = "dev";
  // proxy_policy_inputs reports the proxy's environment failure as kind EnvironmentNetworkProxy,
  // keeping the message unchanged.
  auto inputs = proxy_policy_inputs(std::nullopt, proxy, environment_id, {}, fs_);
  ASSERT_FALSE(inputs);
  EXPECT_EQ(inputs.error(),
            (SeatbeltCommandError{SeatbeltCommandError::Kind::EnvironmentNetworkProxy,
                                  "failed to create network proxy for environment `dev`"}));
}

TEST(ProxyLoopbackPortsTest, Table) {
  struct Case {
    EnvMap env;
    std::vector<uint16_t> want;
  };
  const Case kCases[] = {
      {{{"HTTP_PROXY", "127.0.0.1:8080"}}, {8080}},
      {{{"ALL_PROXY", "socks5h://LOCALHOST"}}, {1080}},
      {{{"HTTPS_PROXY", "https://localhost"}}, {443}},
      {{{"HTTP_PROXY", "http://localhost"}}, {80}},
      {{{"HTTP_PROXY", "http://[::1]:3128"}}, {3128}},
      {{{"HTTP_PROXY", "http://proxy.example:3128"}}, {}},
      {{{"HTTP_PROXY", "http://127.0.0.2:3128"}}, {}},
      {{{"HTTP_PROXY", "  "}, {"PIP_PROXY", "::not a url"}}, {}},
      {{{"HTTP_PROXY", " http://127.0.0.1:9000 "},
        {"https_proxy", "http://127.0.0.1:3128"},
        {"NPM_CONFIG_PROXY", "http://127.0.0.1:9000"}},
       {3128, 9000}},
  };
  for (const Case& c : kCases) {
    // Labels each case by its first variable's value.
    SCOPED_TRACE(c.env.begin()->second);
    EXPECT_EQ(proxy_loopback_ports_from_env(c.env), c.want);
  }
}

TEST(ProtectionPolicyTest, DeniesTheFolderAndItsAncestorsUnlink) {
  // Denies reading, writing and Unix connections in the folder, and unlinking each ancestor
  // directory: /tmp, then /.
  auto text = protection_policy("/tmp/sarvik-daemon-501");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "(deny file-read* file-write* (literal \"/tmp/sarvik-daemon-501\") "
            "(subpath \"/tmp/sarvik-daemon-501\"))\n"
            "(deny network-outbound (remote unix-socket (subpath \"/tmp/sarvik-daemon-501\")))\n"
            "(deny file-write-unlink (require-all (vnode-type DIRECTORY) (literal \"/tmp\")))\n"
            "(deny file-write-unlink (require-all (vnode-type DIRECTORY) (literal \"/\")))");
  // A quote in the folder path is escaped inside the string literal.
  auto quoted = protection_policy("/tmp/a\"b");
  ASSERT_TRUE(quoted);
  EXPECT_THAT(*quoted, HasSubstr(R"((literal "/tmp/a\"b"))"));
}

}  // namespace
}  // namespace sarvik::sandboxing
