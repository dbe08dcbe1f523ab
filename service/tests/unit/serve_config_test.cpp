// serve's options from its configuration file, the environment and the
// command line.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "model/errors.h"
#include "serve/serve_config.h"

namespace doorlinkd {
namespace {

class ServeConfig : public ::testing::Test {
protected:
    std::string file(const std::string& text) {
        std::ofstream(path_) << text;
        return path_.string();
    }
    // The command line of serve, given as one text.
    ConfigValues command_line(const std::string& arguments) {
        CLI::App app;
        CLI::App* serve = app.add_subcommand("serve");
        ServeCommandLine line(*serve);
        app.parse("serve " + arguments, false);
        return line.given();
    }
    // What the sources are refused for ("" when they are taken).
    std::string refusal(const std::string& fileText, const std::string& arguments = "") {
        try {
            merge_serve_options(read_config_file(file(fileText)), {}, command_line(arguments), "host");
        } catch (const Refused& refused) {
            return refused.what();
        }
        return "";
    }

    std::filesystem::path path_ =
        std::filesystem::temp_directory_path() / ("serve_config_" + std::to_string(::getpid()) + ".toml");
    void TearDown() override { std::filesystem::remove(path_); }
};

TEST_F(ServeConfig, TheCommandLineWinsOverTheEnvironmentOverTheFile) {
    const ConfigValues fromFile = read_config_file(file(R"(
        data_dir = "/var/lib/doorlinkd"
        db = "sqlite:/var/lib/doorlinkd/fleet.db"
        instance = "from-file"
        sync_every = 30
        lossy_all = true
        [http]
        listen = "0.0.0.0:8443"
        threads = 4
        tls_cert = "/etc/doorlinkd/cert.pem"
        tls_key = "/etc/doorlinkd/key.pem"
        [mqtt]
        url = "mqtts://broker.invalid:8883"
        commands = true
    )"));
    const ConfigValues environment = environment_values([](const char* name) -> const char* {
        if (std::string(name) == "DOORLINKD_MQTT") return "mqtt://fleet%40site:old%3Asecret@127.0.0.1:1883";
        if (std::string(name) == "DOORLINKD_MQTT_PASSWORD") return "new secret";
        return nullptr;
    });
    const ServeOptions options = merge_serve_options(
        fromFile, environment, command_line("--sync-every 5 --instance cli-name --http 127.0.0.1:0"), "host");

    EXPECT_EQ(options.instance, "cli-name");
    EXPECT_EQ(options.syncEvery, 5);
    EXPECT_EQ(options.archiveEvery, ServeOptions{}.archiveEvery);
    EXPECT_EQ(options.dataDir, "/var/lib/doorlinkd");
    EXPECT_EQ(options.db, "sqlite:/var/lib/doorlinkd/fleet.db");
    EXPECT_EQ(options.http.listen, "127.0.0.1:0");
    EXPECT_EQ(options.http.threads, 4);
    EXPECT_EQ(options.http.tlsCert, "/etc/doorlinkd/cert.pem");
    EXPECT_EQ(options.mqtt.url, "mqtt://127.0.0.1:1883");
    EXPECT_EQ(options.mqtt.user, "fleet@site");
    EXPECT_EQ(options.mqtt.password, "new secret");
    EXPECT_TRUE(options.mqtt.commands);
    EXPECT_TRUE(options.lossyAll);
    EXPECT_TRUE(merge_serve_options({}, {}, command_line("--lossy-all"), "host").lossyAll);

    const ServeOptions defaults = merge_serve_options({}, {}, {}, "the-host");
    EXPECT_EQ(defaults.instance, "the-host");
    EXPECT_EQ(defaults.dataDir, "./doorlink-data");
    EXPECT_EQ(defaults.http.listen, "127.0.0.1:8080");
    EXPECT_TRUE(defaults.mqtt.url.empty());
    EXPECT_FALSE(defaults.lossyAll);
}

// The file the package installs is taken as it is.
TEST_F(ServeConfig, TakesTheShippedFile) {
    const ServeOptions options =
        merge_serve_options(read_config_file(DOORLINKD_SAMPLE_CONFIG), {}, {}, "host");
    EXPECT_EQ(options.dataDir, "/var/lib/doorlinkd");
    EXPECT_EQ(options.instance, "host");
    EXPECT_TRUE(options.mqtt.url.empty());
}

TEST_F(ServeConfig, RefusesNamingWhatIsWrong) {
    EXPECT_EQ(refusal("sync_every = 10\n[mqtt]\nuser = \"u\"\npassword = \"p\"\n"), "");
    EXPECT_NE(refusal("sync_evry = 10").find("unknown key sync_evry"), std::string::npos);
    EXPECT_NE(refusal("[http]\nport = 80").find("unknown key http.port"), std::string::npos);
    EXPECT_NE(refusal("[cache]\nsize = 1").find("unknown key cache"), std::string::npos);
    EXPECT_NE(refusal("sync_every = \"10\"").find("sync_every: an integer"), std::string::npos);
    EXPECT_NE(refusal("tls_cert = \"a.pem\"\n[http]\ntls_cert = \"b.pem\"").find("tls_cert is set twice"),
              std::string::npos);
    EXPECT_NE(refusal("sync_every = [").find(":1:"), std::string::npos);  // the line of the syntax error
    EXPECT_NE(refusal("", "--monitor-every 0").find("monitor_every (--monitor-every): an integer from 1"),
              std::string::npos);
    EXPECT_NE(refusal("", "--http localhost").find("http (--http): ADDR:PORT"), std::string::npos);
    EXPECT_NE(refusal("", "--tls-cert c.pem").find("both or neither"), std::string::npos);
    EXPECT_NE(refusal("", "--mqtt ftp://broker").find("mqtt (--mqtt): mqtt://"), std::string::npos);
    EXPECT_NE(refusal("", "--mqtt mqtt://user:secret@broker").find("no password on the command line"),
              std::string::npos);
    EXPECT_EQ(refusal("mqtt = \"mqtt://user:secret@broker\"", "--instance a.b"), "");
    EXPECT_NE(refusal("", "--instance 'two words'").find("instance (--instance)"), std::string::npos);
}

TEST_F(ServeConfig, TheTimeZoneIsAnIanaNameOfAZoneFile) {
    EXPECT_EQ(
        merge_serve_options(read_config_file(file("time_zone = \"Europe/Berlin\"")), {}, {}, "h").timeZone,
        "Europe/Berlin");
    EXPECT_TRUE(merge_serve_options({}, {}, {}, "h").timeZone.empty());  // the host's
    EXPECT_NE(refusal("", "--time-zone Mars/Olympus")
                  .find("time_zone (--time-zone): no time zone \"Mars/Olympus\""),
              std::string::npos);
    EXPECT_NE(refusal("", "--time-zone zone.tab").find("no time zone"), std::string::npos);  // no zone file
    EXPECT_NE(refusal("", "--time-zone ../../../etc/passwd").find("is no time zone name"), std::string::npos);
}

TEST_F(ServeConfig, TrustedProxiesAreRepeatedAddressesAndTheReplyPrefixLiesOutsideTheServicesTopics) {
    const ServeOptions options = merge_serve_options(
        read_config_file(file("[http]\ntrusted_proxy = [\"10.0.0.1\", \"::ffff:10.0.0.2\"]\n")), {},
        command_line("--trusted-proxy 127.0.0.1 --trusted-proxy ::1 --mqtt-reply-prefix clients/"), "host");
    EXPECT_EQ(options.http.trustedProxies,
              (std::set<std::string>{"127.0.0.1", "::1"}));  // the command line wins
    EXPECT_EQ(options.mqtt.replyPrefix, "clients/");
    EXPECT_EQ(merge_serve_options(read_config_file(file("trusted_proxy = \"::ffff:10.0.0.2\"")), {}, {}, "h")
                  .http.trustedProxies,
              std::set<std::string>{"10.0.0.2"});
    EXPECT_TRUE(merge_serve_options({}, {}, {}, "h").http.trustedProxies.empty());
    EXPECT_NE(refusal("", "--trusted-proxy proxy.local").find("is not an IP address"), std::string::npos);
    EXPECT_NE(refusal("trusted_proxy = [1]").find("an array of strings"), std::string::npos);
    EXPECT_NE(refusal("", "--mqtt-reply-prefix doorlink/").find("mqtt_reply_prefix"), std::string::npos);
}

TEST_F(ServeConfig, SitesAreRepeatedNamesFromTheFileTheEnvironmentOrTheCommandLine) {
    const auto environment = [](const char* sites) {
        return environment_values([sites](const char* name) -> const char* {
            return std::string(name) == "DOORLINKD_SITE" ? sites : nullptr;
        });
    };
    const ConfigValues fromFile = read_config_file(file("site = [\"north\", \"east\"]\n"));
    EXPECT_EQ(merge_serve_options(fromFile, {}, {}, "h").sites, (std::vector<std::string>{"north", "east"}));
    EXPECT_EQ(merge_serve_options(fromFile, environment("south west"), {}, "h").sites,
              (std::vector<std::string>{"south", "west"}));
    EXPECT_EQ(
        merge_serve_options(fromFile, environment("south"), command_line("--site a --site b.2"), "h").sites,
        (std::vector<std::string>{"a", "b.2"}));
    EXPECT_TRUE(merge_serve_options({}, {}, {}, "h").sites.empty());  // every site
    EXPECT_NE(refusal("", "--site no/site").find("site (--site): \"no/site\" is no site name"),
              std::string::npos);
}

}  // namespace
}  // namespace doorlinkd
