// The counter commands and the capability and diagnostics commands.

#include "command_fixture.h"

#include "support/call_args.h"
#include "support/temp_dir.h"
#include "unit/detect/detector_fixture.h"

#include <gtest/gtest.h>

namespace thudwick {
namespace {

using nlohmann::json;
using test::CommandHarness;

// Two increments, then a reset. The reply is null, the count file holds "0" and later reads give
// 0. Exactly one "slap-count-changed" event goes out, and it carries 0 as an unsigned number
// rather than a signed or floating one.
TEST(CounterCommands, ResetClearsTheCountTheFileAndTellsThePage) {
  CommandHarness h;
  h.state->slap_counter->increment();
  h.state->slap_counter->increment();
  EXPECT_EQ(h.invoke("get_slap_count"), CommandReply::json("2"));
  EXPECT_EQ(h.invoke("reset_slap_count"), CommandReply::null());
  EXPECT_EQ(test::read_file(h.config_dir / "slap_count.txt"), "0");
  EXPECT_EQ(h.invoke("get_slap_count"), CommandReply::json("0"));
  const auto events = h.app.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].first, "slap-count-changed");
  EXPECT_EQ(events[0].second, json(0));
  EXPECT_TRUE(events[0].second.is_number_unsigned());
}

// Swapping the count file for a directory of the same name makes the write fail. The reset must
// still reply null, the count must still read 0 and the single event must still carry 0, so
// neither the reply nor the event waits on the file.
TEST(CounterCommands, ResetWithAnUnwritableFileStillRepliesAndSendsZero) {
  CommandHarness h;
  h.state->slap_counter->increment();
  std::filesystem::remove(h.config_dir / "slap_count.txt");
  std::filesystem::create_directories(h.config_dir / "slap_count.txt");
  EXPECT_EQ(h.invoke("reset_slap_count"), CommandReply::null());
  EXPECT_EQ(h.invoke("get_slap_count"), CommandReply::json("0"));
  ASSERT_EQ(h.app.events().size(), 1U);
  EXPECT_EQ(h.app.events()[0].second, json(0));
}

// 18446744073709551614 is one below the largest 64-bit unsigned value; one increment reaches that
// maximum and flush writes it. A double cannot hold that value exactly, so the twenty-digit reply
// shows the count stayed an integer through the file and the reply.
TEST(CounterCommands, LargeCountsStayExact) {
  CommandHarness h;
  SlapCounter big(h.config_dir / "slap_count.txt", 18446744073709551614ULL);
  big.increment();
  big.flush();
  // The state's counter is replaced by one loaded from the file, so the reply reads back what
  // flush wrote.
  h.state->slap_counter = SlapCounter::load(h.config_dir);
  EXPECT_EQ(h.invoke("get_slap_count"), CommandReply::json("18446744073709551615"));
}

// Reports the same status on every call, so the test alone decides the charging entry's connected
// flag.
class FixedPowerStatus final : public PowerStatusSource {
public:
  explicit FixedPowerStatus(SystemPowerStatus status) : status_(status) {}
  std::optional<SystemPowerStatus> get_system_power_status() const override { return status_; }

private:
  SystemPowerStatus status_;
};

/// WMI that cannot be reached at all.
class UnreachableWmi final : public WmiClient {
public:
  // Returns null for any namespace, so no port kind read through WMI can be supported.
  std::unique_ptr<WmiConnection> connect(std::string_view) override { return nullptr; }
};

// Port sources where only the power status answers; the expected texts below show charging
// supported and every other kind unsupported and unconnected.
std::shared_ptr<const PortSources> power_only(SystemPowerStatus status) {
  auto sources = std::make_shared<PortSources>();
  sources->power = std::make_shared<FixedPowerStatus>(status);
  sources->wmi = std::make_shared<UnreachableWmi>();
  return sources;
}

const char* const kPortsWithoutWmi =
    R"([{"kind":"charging","label":"Charging / power","supported":true,"connected":true},)"
    R"({"kind":"usbStorage","label":"USB storage / pendrive","supported":false,"connected":false},)"
    R"({"kind":"externalDisplay","label":"HDMI / external display","supported":false,"connected":false},)"
    R"({"kind":"ethernet","label":"LAN / ethernet","supported":false,"connected":false},)"
    R"({"kind":"thunderboltDock","label":"Thunderbolt / dock","supported":false,"connected":false}])";

TEST(CapabilityCommands, PortsWithoutWmiReadOnlyThePowerStatus) {
  test::RecordingAppHandle app;
  MachineSources machine;
  machine.ports = power_only({1, 8});
  // An empty object, an unrelated key and null all get the same reply, since the command reads no
  // arguments.
  for (const json& args : {json::object(), json{{"ports", "ignored"}}, json(nullptr)}) {
    SCOPED_TRACE(args.dump());
    auto reply =
        invoke_handler("get_port_capabilities", test::call_args(args), nullptr, app, machine);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, CommandReply::json(std::string(R"({"ports":)") + kPortsWithoutWmi + "}"));
  }
  // A read-only probe sends no events, whatever it was given.
  EXPECT_TRUE(app.events().empty());
}

TEST(CapabilityCommands, TheProbeTellsWhetherAnAccelerometerOpensAndReads) {
  struct Case {
    const char* what;
    bool present;
    bool probe_reads;
    bool available;
  };
  const Case cases[] = {
      {"a sensor that reads", true, true, true},
      {"no sensor", false, true, false},
      {"a sensor without a reading", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto accelerometers = std::make_shared<test::FakeAccelerometerProvider>();
    accelerometers->present = c.present;
    accelerometers->probe_reads = c.probe_reads;
    MachineSources machine{accelerometers, power_only({0, 128})};
    test::RecordingAppHandle app;
    const std::string flag = c.available ? "true" : "false";

    // Stderr is captured across both calls, so any output from the accelerometer probe fails the
    // check below.
    testing::internal::CaptureStderr();
    auto capabilities =
        invoke_handler("get_detector_capabilities", test::call_args(), nullptr, app, machine);
    auto diagnostics =
        invoke_handler("get_runtime_diagnostics", test::call_args(), nullptr, app, machine);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the probe prints nothing";

    ASSERT_TRUE(capabilities && diagnostics);
    EXPECT_EQ(*capabilities, CommandReply::json(R"({"accelerometerAvailable":)" + flag + "}"));
    // For the status given to power_only above, charging reads as unconnected. The unplugged text
    // keeps the no-WMI list from the usbStorage entry on and puts that charging entry in front.
    const std::string ports = std::string(kPortsWithoutWmi);
    // Charging off the mains: read, not connected.
    const std::string unplugged =
        std::string(
            R"([{"kind":"charging","label":"Charging / power","supported":true,"connected":false},)") +
        ports.substr(ports.find(R"({"kind":"usbStorage")"));
    EXPECT_EQ(*diagnostics,
              CommandReply::json(R"({"platform":"Linux","portMonitorMode":"Snapshot polling",)"
                                 R"("accelerometerAvailable":)" +
                                 flag + R"(,"ports":)" + unplugged + "}"));
  }
}

// Without a MachineSources argument the machine's own sources answer. Only the order of the five
// kinds and the boolean type of each flag are fixed here, because the values depend on the
// machine.
TEST(CapabilityCommands, OnTheMachinesOwnPortsFiveKindsInOrder) {
  test::RecordingAppHandle app;
  auto reply = invoke_handler("get_port_capabilities", test::call_args(), nullptr, app);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->ok);
  const json ports = json::parse(reply->text).at("ports");
  std::vector<std::string> kinds;
  for (const json& port : ports) {
    kinds.push_back(port.at("kind").get<std::string>());
    EXPECT_TRUE(port.at("supported").is_boolean());
    EXPECT_TRUE(port.at("connected").is_boolean());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"charging", "usbStorage", "externalDisplay",
                                             "ethernet", "thunderboltDock"}));
}

} // namespace
} // namespace thudwick
