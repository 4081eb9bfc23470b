/*
 * Checks the switch-document readers through BuildPemzEnvRecords, which lays a parsed document
 * over the built-in records of one environment type, and checks which texts ParseSwitchDocument
 * accepts. The table test copies the type-6 built-ins, applies each case's change to get the
 * expected record, and compares it field group by field group before comparing the whole record,
 * so a failure names the group that differs. Each case gets its own log capture, which must hold
 * the proxy-id error line exactly when the case expects it. Two more tests pin the records left
 * when disable_buildin_env drops the built-ins, and the 200-level depth limit.
 */
#include "tamrel_base/environment/impl/env_json_parser.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tamrel_base/environment/impl/pemz_env_records.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

// Matched as a substring of the captured line, so any prefix the logger adds does not matter.
constexpr char kProxyError[] = "No valid sdk_appid in proxy_env, which must be int type.";

// Each document is laid over the built-in values of type 6; the case says
// what must differ from them, and everything else must not.
TEST(EnvJsonParserTest, DocumentsChangeOnlyWhatTheySayWell) {
  using Records = PemzEnvRecords;
  // change edits the copied built-ins into what the document must produce; proxy_error marks the
  // cases whose single log line must be the proxy error.
  struct Case {
    const char* document;
    std::function<void(Records&)> change;
    bool proxy_error = false;
  };
  const Case kCases[] = {
      {"{}", [](Records&) {}},
      {R"({"unknown": 1, "pemz_env": [], "log_env": "x", "ping_env": {"ip_list": "x"}})",
       [](Records&) {}},
      // Port lists keep only integers; an empty list empties.
      {R"({"pemz_env": {"access_udp_ports": [8000, "8001", 9001.5, 1e3, -1, 2147483648],
                        "access_tcp_ports": []}})",
       [](Records& r) {
         // 8000 and -1 are integers and are kept. "8001" is a string, 9001.5 has a fraction, 1e3
         // has an exponent and 2147483648 is out of signed 32-bit range, so all four are dropped.
         // The expectation writes -1 as 4294967295u, which is the same 32-bit pattern.
         r.access.access_udp_ports = {8000, 4294967295u};
         r.access.access_tcp_ports = {};
       }},
      {R"({"pemz_env": {"access_ip": [], "config_udp_port": 7000, "config_tcp_port": "80"}})",
       [](Records& r) {
         // The empty access_ip list replaces the built-in one. "80" is a string, so
         // config_tcp_port keeps its built-in value.
         r.access.access_ip = {};
         r.access.config_udp_port = 7000;
       }},
      {R"({"pemz_env": {"access_ip": ["192.0.2.7", 5, null, "2001:db8::7"],
                        "access_udp_ports": "8000", "config_tcp_port": 1.5}})",
       [](Records& r) { r.access.access_ip = {"192.0.2.7", "2001:db8::7"}; }},
      // One host replaces both host lists; an empty one empties them.
      {R"({"pemz_env": {"access_host": "h.kelvora.example"}})",
       [](Records& r) {
         r.access.access_hosts = {"h.kelvora.example"};
         r.access.sdk_proxy_hosts = {};
       }},
      {R"({"pemz_env": {"access_host": ""}})",
       [](Records& r) {
         r.access.access_hosts = {};
         r.access.sdk_proxy_hosts = {};
       }},
      {R"({"pemz_env": {"access_host": 5, "access_public_key": "KEY"}})",
       [](Records& r) { r.access.access_public_key = "KEY"; }},
      {R"({"pemz_env": {"speed_test": {"req_url": "https://s.example"},
                        "end_report": "https://r.example"}})",
       [](Records& r) {
         // speed_test must be an object that holds req_url, while end_report sits directly in
         // pemz_env. The next case shows that a string speed_test and a numeric end_report change
         // nothing.
         r.speed_test_url = "https://s.example";
         r.end_report = "https://r.example";
       }},
      {R"({"pemz_env": {"speed_test": "https://s.example", "end_report": 1}})", [](Records&) {}},
      {R"({"log_env": {"sign_url": "https://sign.example", "wrb_url": 3}})",
       [](Records& r) { r.log.sign_url = "https://sign.example"; }},
      {R"({"log_env": {"sign_url": "a", "wrb_url": "b", "report_url": "c"}})",
       [](Records& r) { r.log = {"a", "b", "c"}; }},
      // The ping list changes only with at least one string.
      {R"({"ping_env": {"ip_list": []}})", [](Records&) {}},
      {R"({"ping_env": {"ip_list": [1, true]}})", [](Records&) {}},
      {R"({"ping_env": {"ip_list": [1, "192.0.2.9"]}})",
       [](Records& r) { r.ip_list = {"192.0.2.9"}; }},
      {R"({"kibana_env": {"domain": "https://k.example"}, "iot_env": {"domain": "iot.example"}})",
       [](Records& r) {
         r.kibana_domain = "https://k.example";
         r.iot_domain = "iot.example";
       }},
      {R"({"kibana_env": {"domain": 1}, "iot_env": "iot.example"})", [](Records&) {}},
      {R"({"proxy_env": {"domain": "https://p.example", "sdk_appid": 1400000001}})",
       [](Records& r) { r.proxy = {"https://p.example", 1400000001}; }},
      {R"({"proxy_env": {"sdk_appid": -5}})", [](Records& r) { r.proxy.sdk_appid = -5; }},
      // A proxy id that is not an integer keeps the domain but not the id.
      {R"({"proxy_env": {"domain": "https://p.example", "sdk_appid": "12"}})",
       [](Records& r) { r.proxy.domain = "https://p.example"; }, true},
      {R"({"proxy_env": {"domain": "https://p.example", "sdk_appid": 2147483648}})",
       [](Records& r) { r.proxy.domain = "https://p.example"; }, true},
      {R"({"proxy_env": {"domain": "https://p.example", "sdk_appid": 12.0}})",
       [](Records& r) { r.proxy.domain = "https://p.example"; }, true},
      {R"({"proxy_env": {}})", [](Records&) {}, true},
      // Anything but true or a non-zero integer keeps the built-in values.
      {R"({"disable_buildin_env": false})", [](Records&) {}},
      {R"({"disable_buildin_env": 0})", [](Records&) {}},
      {R"({"disable_buildin_env": "true"})", [](Records&) {}},
      {R"({"disable_buildin_env": 1.0})", [](Records&) {}},
      {R"({"disable_buildin_env": 2147483648})", [](Records&) {}},
      {R"({"disable_buildin_env": [1]})", [](Records&) {}},
      {R"({"disable_buildin_env": true, "kibana_env": {"domain": "https://k.example"}})",
       [](Records& r) {
         // With the flag set, the result starts from EmptyPemzEnvRecords instead of the built-ins,
         // and the sections are still read on top of that.
         r = EmptyPemzEnvRecords();
         r.kibana_domain = "https://k.example";
       }},
      {R"({"disable_buildin_env": -1, "ping_env": {"ip_list": []},
           "pemz_env": {"access_host": "h.example"}})",
       [](Records& r) {
         // -1 is a non-zero integer, so the built-ins are dropped. The empty ping list leaves
         // ip_list as the empty records have it, and access_host still sets the one host.
         r = EmptyPemzEnvRecords();
         r.access.access_hosts = {"h.example"};
       }},
  };
  // kEnvTypeCustom is type 6; the second test shows that its built-ins equal those of type 0.
  const PemzEnvRecords built_in = BuildInPemzEnvRecords(kEnvTypeCustom);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.document);
    // A fresh capture for each case, so lines logged by one case never count toward the next.
    test::ScopedLogSinkCapture capture;
    PemzEnvRecords expected = built_in;
    c.change(expected);
    const PemzEnvRecords records = BuildPemzEnvRecords(c.document);
    EXPECT_EQ(records.access, expected.access);
    EXPECT_EQ(records.log, expected.log);
    EXPECT_EQ(records.proxy, expected.proxy);
    EXPECT_EQ(records.ip_list, expected.ip_list);
    // The group checks above give a readable diff; this comparison also covers every field those
    // checks skip.
    EXPECT_EQ(records, expected);
    // Requires exactly one line, at error severity, that contains the message. Any extra line
    // makes logged false, so it fails both the cases that expect the error and the cases that
    // expect silence.
    const bool logged = capture.count() == 1 && capture.lines()[0].severity == LOG_ERROR &&
                        capture.last().find(kProxyError) != std::string::npos;
    EXPECT_EQ(logged, c.proxy_error) << capture.last();
  }
}

TEST(EnvJsonParserTest, DroppedBuiltInsLeaveOnlyTheConfigurationPorts) {
  // Default-constructed records except for the two configuration ports, which keep 9000 and 37528
  // even when the built-ins are dropped.
  PemzEnvRecords expected;
  expected.access.config_udp_port = 9000;
  expected.access.config_tcp_port = 37528;
  EXPECT_EQ(BuildPemzEnvRecords(R"({"disable_buildin_env": true})"), expected);
  // Type 6 starts from the values of type 0.
  EXPECT_EQ(BuildInPemzEnvRecords(kEnvTypeCustom), BuildInPemzEnvRecords(kEnvTypeDefault));
}

// deepest opens 199 objects, each under key "a", around one empty object: 200 levels, closed by
// the inner pair plus 199 braces. too_deep wraps it once more, giving 201 levels.
TEST(EnvJsonParserTest, ParsesOnlyObjectsWithinTheDepthLimit) {
  std::string deepest;
  for (int i = 0; i < 199; ++i)
    deepest += "{\"a\":";
  deepest += "{}" + std::string(199, '}');
  const std::string too_deep = "{\"a\":" + deepest + "}";
  EXPECT_TRUE(ParseSwitchDocument(deepest));
  EXPECT_FALSE(ParseSwitchDocument(too_deep));
  // Each text is either rejected by the strict grammar (trailing commas, single quotes, a leading
  // zero, trailing text, an empty input) or is valid JSON whose top level is not an object.
  for (const char* text : {"", "Custom", "[]", "[{}]", "1", "\"{}\"", "null", "{,}",
                           "{\"a\":1,}", "{\"a\":[1,]}", "{} x", "{'a':1}", "{\"a\":01}"}) {
    EXPECT_FALSE(ParseSwitchDocument(text)) << text;
  }
  // Whitespace around the object, and nested arrays and nulls inside it, are accepted.
  EXPECT_TRUE(ParseSwitchDocument(" {\"a\": [1, {\"b\": null}]}\n"));
}

}  // namespace
}  // namespace tamrel
