// The default built-in endpoint tables: host names under the reserved
// ".example" and ".test" domains and addresses from the documentation blocks,
// so a default build reaches nothing. The comment above each entry is its
// decoded text; the keys are placeholders whose private halves do not exist.
#include "tamrel_base/environment/impl/env_stored_tables.h"

namespace tamrel::env_tables {
namespace {

// Six entries, as extra_model_dirs expects, starting with extra_model_dir_1. Like every array in
// this unnamed namespace, it is reached only through a span in an exported table, and its static
// storage keeps that span valid for the whole program.
constexpr std::string_view kDomesticExtraModelDirItems[] = {
    // https://cdn.kelvora-cn.example/sdkres/models/extra_1/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1jbi5leGFtcGxlL3Nka3Jlcy9tb2RlbHMvZXh0cmFfMS8=",
    // https://cdn.kelvora-cn.example/sdkres/models/extra_2/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1jbi5leGFtcGxlL3Nka3Jlcy9tb2RlbHMvZXh0cmFfMi8=",
    // https://cdn.kelvora-cn.example/sdkres/models/extra_3/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1jbi5leGFtcGxlL3Nka3Jlcy9tb2RlbHMvZXh0cmFfMy8=",
    // https://cdn.kelvora-cn.example/sdkres/models/extra_4/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1jbi5leGFtcGxlL3Nka3Jlcy9tb2RlbHMvZXh0cmFfNC8=",
    // https://cdn.kelvora-cn.example/sdkres/models/extra_5/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1jbi5leGFtcGxlL3Nka3Jlcy9tb2RlbHMvZXh0cmFfNS8=",
    // https://cdn.kelvora-cn.example/sdkres/models/extra_6/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1jbi5leGFtcGxlL3Nka3Jlcy9tb2RlbHMvZXh0cmFfNi8=",
};
// Paired entry by entry with the domestic list and in the same order, for kInternationalBuildIn;
// per the comments, only the host differs.
constexpr std::string_view kInternationalExtraModelDirItems[] = {
    // https://cdn.kelvora-intl.example/sdkres/models/extra_1/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1pbnRsLmV4YW1wbGUvc2RrcmVzL21vZGVscy9leHRyYV8xLw==",
    // https://cdn.kelvora-intl.example/sdkres/models/extra_2/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1pbnRsLmV4YW1wbGUvc2RrcmVzL21vZGVscy9leHRyYV8yLw==",
    // https://cdn.kelvora-intl.example/sdkres/models/extra_3/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1pbnRsLmV4YW1wbGUvc2RrcmVzL21vZGVscy9leHRyYV8zLw==",
    // https://cdn.kelvora-intl.example/sdkres/models/extra_4/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1pbnRsLmV4YW1wbGUvc2RrcmVzL21vZGVscy9leHRyYV80Lw==",
    // https://cdn.kelvora-intl.example/sdkres/models/extra_5/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1pbnRsLmV4YW1wbGUvc2RrcmVzL21vZGVscy9leHRyYV81Lw==",
    // https://cdn.kelvora-intl.example/sdkres/models/extra_6/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1pbnRsLmV4YW1wbGUvc2RrcmVzL21vZGVscy9leHRyYV82Lw==",
};
// Exported as kRemoteConfigDomainWords. The span takes its length, six, from this array, so adding
// or removing an entry needs no other change.
constexpr std::string_view kDomainWordItems[] = {
    // kelvora
    "a2Vsdm9yYQ==",
    // tamrel
    "dGFtcmVs",
    // pemz
    "cGVteg==",
    // voice
    "dm9pY2U=",
    // speech
    "c3BlZWNo",
    // asr
    "YXNy",
};
// The room_url_alternates of kLiveServiceUrls, kept in this order next to room_url_prefix.
constexpr std::string_view kRoomUrlAlternateItems[] = {
    // room://room2.kelvora.example
    "cm9vbTovL3Jvb20yLmtlbHZvcmEuZXhhbXBsZQ==",
    // room://room3.kelvora.example
    "cm9vbTovL3Jvb20zLmtlbHZvcmEuZXhhbXBsZQ==",
};
// The p2p_hosts list of kLiveServiceUrls. It mixes a host name with a literal address, so a
// consumer cannot rely on either form.
constexpr std::string_view kP2pHostItems[] = {
    // p2p.kelvora.example
    "cDJwLmtlbHZvcmEuZXhhbXBsZQ==",
    // 127.0.0.1
    "MTI3LjAuMC4x",
};
// kScheduler's signal host list. It is separate from the address list below, and nothing in these
// tables pairs the two lists by position.
constexpr std::string_view kSignalSchedulerHostItems[] = {
    // signal1.kelvora.example
    "c2lnbmFsMS5rZWx2b3JhLmV4YW1wbGU=",
    // signal2.kelvora.example
    "c2lnbmFsMi5rZWx2b3JhLmV4YW1wbGU=",
};
// kScheduler's signal_scheduler_ips.
constexpr std::string_view kSignalSchedulerIpItems[] = {
    // 192.0.2.10
    "MTkyLjAuMi4xMA==",
    // 192.0.2.11
    "MTkyLjAuMi4xMQ==",
};
// The three domestic HYX lists fill hyx_hosts[0], [1] and [2] of kDomesticPemz in this order, with
// two hosts each.
constexpr std::string_view kDomesticHyxHost1Items[] = {
    // hyx1-a.kelvora-cn.example
    "aHl4MS1hLmtlbHZvcmEtY24uZXhhbXBsZQ==",
    // hyx1-b.kelvora-cn.example
    "aHl4MS1iLmtlbHZvcmEtY24uZXhhbXBsZQ==",
};
constexpr std::string_view kDomesticHyxHost2Items[] = {
    // hyx2-a.kelvora-cn.example
    "aHl4Mi1hLmtlbHZvcmEtY24uZXhhbXBsZQ==",
    // hyx2-b.kelvora-cn.example
    "aHl4Mi1iLmtlbHZvcmEtY24uZXhhbXBsZQ==",
};
constexpr std::string_view kDomesticHyxHost3Items[] = {
    // hyx3-a.kelvora-cn.example
    "aHl4My1hLmtlbHZvcmEtY24uZXhhbXBsZQ==",
    // hyx3-b.kelvora-cn.example
    "aHl4My1iLmtlbHZvcmEtY24uZXhhbXBsZQ==",
};
// The international counterparts, filling the hyx_hosts of kInternationalPemz in the same order.
constexpr std::string_view kInternationalHyxHost1Items[] = {
    // hyx1-a.kelvora-intl.example
    "aHl4MS1hLmtlbHZvcmEtaW50bC5leGFtcGxl",
    // hyx1-b.kelvora-intl.example
    "aHl4MS1iLmtlbHZvcmEtaW50bC5leGFtcGxl",
};
constexpr std::string_view kInternationalHyxHost2Items[] = {
    // hyx2-a.kelvora-intl.example
    "aHl4Mi1hLmtlbHZvcmEtaW50bC5leGFtcGxl",
    // hyx2-b.kelvora-intl.example
    "aHl4Mi1iLmtlbHZvcmEtaW50bC5leGFtcGxl",
};
constexpr std::string_view kInternationalHyxHost3Items[] = {
    // hyx3-a.kelvora-intl.example
    "aHl4My1hLmtlbHZvcmEtaW50bC5leGFtcGxl",
    // hyx3-b.kelvora-intl.example
    "aHl4My1iLmtlbHZvcmEtaW50bC5leGFtcGxl",
};
// The test lists hold one host each and fill kTestPemz's hyx_hosts. These are among the few
// test-region fields that are not empty.
constexpr std::string_view kTestHyxHost1Items[] = {
    // hyx1-a.kelvora.test
    "aHl4MS1hLmtlbHZvcmEudGVzdA==",
};
constexpr std::string_view kTestHyxHost2Items[] = {
    // hyx2-a.kelvora.test
    "aHl4Mi1hLmtlbHZvcmEudGVzdA==",
};
constexpr std::string_view kTestHyxHost3Items[] = {
    // hyx3-a.kelvora.test
    "aHl4My1hLmtlbHZvcmEudGVzdA==",
};
// Backs kDomesticPingList. Its third entry is the same stored string as the first entry of
// kDefaultAccessHostItems, so the list mixes addresses with host names.
constexpr std::string_view kDomesticPingItems[] = {
    // 198.51.100.20
    "MTk4LjUxLjEwMC4yMA==",
    // 198.51.100.21
    "MTk4LjUxLjEwMC4yMQ==",
    // access1.kelvora-cn.example
    "YWNjZXNzMS5rZWx2b3JhLWNuLmV4YW1wbGU=",
    // www.kelvora.example
    "d3d3LmtlbHZvcmEuZXhhbXBsZQ==",
};
// Backs kInternationalPingList. Its third entry is the same stored string as the first
// international access host.
constexpr std::string_view kInternationalPingItems[] = {
    // 203.0.113.20
    "MjAzLjAuMTEzLjIw",
    // 203.0.113.21
    "MjAzLjAuMTEzLjIx",
    // access1.kelvora-intl.example
    "YWNjZXNzMS5rZWx2b3JhLWludGwuZXhhbXBsZQ==",
};
// Access addresses for types 0, 4 and 6 through kDefaultAccess: IPv4 entries first, then IPv6.
constexpr std::string_view kDefaultAccessIpItems[] = {
    // 198.51.100.1
    "MTk4LjUxLjEwMC4x",
    // 198.51.100.2
    "MTk4LjUxLjEwMC4y",
    // 2001:db8:1::1
    "MjAwMTpkYjg6MTo6MQ==",
    // 2001:db8:1::2
    "MjAwMTpkYjg6MTo6Mg==",
};
// Host list of kDefaultAccess. A document's access_host replaces this list with its one host and
// empties the SDK proxy list below.
constexpr std::string_view kDefaultAccessHostItems[] = {
    // access1.kelvora-cn.example
    "YWNjZXNzMS5rZWx2b3JhLWNuLmV4YW1wbGU=",
    // access2.kelvora-cn.example
    "YWNjZXNzMi5rZWx2b3JhLWNuLmV4YW1wbGU=",
};
constexpr std::string_view kDefaultSdkProxyHostItems[] = {
    // sdkproxy1.kelvora-cn.example
    "c2RrcHJveHkxLmtlbHZvcmEtY24uZXhhbXBsZQ==",
    // sdkproxy2.kelvora-cn.example
    "c2RrcHJveHkyLmtlbHZvcmEtY24uZXhhbXBsZQ==",
};
// Access addresses for the development type 1, IPv4 before IPv6.
constexpr std::string_view kDevelopmentAccessIpItems[] = {
    // 192.0.2.1
    "MTkyLjAuMi4x",
    // 192.0.2.2
    "MTkyLjAuMi4y",
    // 2001:db8:2::1
    "MjAwMTpkYjg6Mjo6MQ==",
};
constexpr std::string_view kDevelopmentAccessHostItems[] = {
    // access.kelvora.test
    "YWNjZXNzLmtlbHZvcmEudGVzdA==",
};
constexpr std::string_view kDevelopmentSdkProxyHostItems[] = {
    // sdkproxy.kelvora.test
    "c2RrcHJveHkua2Vsdm9yYS50ZXN0",
};
// Experience type 2: one IPv4 and one IPv6 address.
constexpr std::string_view kExperienceAccessIpItems[] = {
    // 192.0.2.3
    "MTkyLjAuMi4z",
    // 2001:db8:3::1
    "MjAwMTpkYjg6Mzo6MQ==",
};
// This type has no SDK proxy host array, so kExperienceAccess passes an empty span in its place.
constexpr std::string_view kExperienceAccessHostItems[] = {
    // access-experience.kelvora-cn.example
    "YWNjZXNzLWV4cGVyaWVuY2Uua2Vsdm9yYS1jbi5leGFtcGxl",
};
// PSTN type 3 stores IPv4 addresses only and, like type 2, no SDK proxy hosts.
constexpr std::string_view kPstnAccessIpItems[] = {
    // 192.0.2.4
    "MTkyLjAuMi40",
    // 192.0.2.5
    "MTkyLjAuMi41",
};
constexpr std::string_view kPstnAccessHostItems[] = {
    // access-pstn.kelvora-cn.example
    "YWNjZXNzLXBzdG4ua2Vsdm9yYS1jbi5leGFtcGxl",
};
// Access addresses for types 5 and 7 through kInternationalAccess, IPv4 before IPv6.
constexpr std::string_view kInternationalAccessIpItems[] = {
    // 203.0.113.1
    "MjAzLjAuMTEzLjE=",
    // 203.0.113.2
    "MjAzLjAuMTEzLjI=",
    // 2001:db8:5::1
    "MjAwMTpkYjg6NTo6MQ==",
    // 2001:db8:5::2
    "MjAwMTpkYjg6NTo6Mg==",
};
constexpr std::string_view kInternationalAccessHostItems[] = {
    // access1.kelvora-intl.example
    "YWNjZXNzMS5rZWx2b3JhLWludGwuZXhhbXBsZQ==",
    // access2.kelvora-intl.example
    "YWNjZXNzMi5rZWx2b3JhLWludGwuZXhhbXBsZQ==",
};
constexpr std::string_view kInternationalSdkProxyHostItems[] = {
    // sdkproxy1.kelvora-intl.example
    "c2RrcHJveHkxLmtlbHZvcmEtaW50bC5leGFtcGxl",
    // sdkproxy2.kelvora-intl.example
    "c2RrcHJveHkyLmtlbHZvcmEtaW50bC5leGFtcGxl",
};
// Access addresses for type 8 through kIotAccess, IPv4 before IPv6.
constexpr std::string_view kIotAccessIpItems[] = {
    // 198.51.100.8
    "MTk4LjUxLjEwMC44",
    // 198.51.100.9
    "MTk4LjUxLjEwMC45",
    // 2001:db8:8::1
    "MjAwMTpkYjg6ODo6MQ==",
    // 2001:db8:8::2
    "MjAwMTpkYjg6ODo6Mg==",
};
constexpr std::string_view kIotAccessHostItems[] = {
    // device-access.kelvora.example
    "ZGV2aWNlLWFjY2Vzcy5rZWx2b3JhLmV4YW1wbGU=",
};
constexpr std::string_view kIotSdkProxyHostItems[] = {
    // device-access2.kelvora.example
    "ZGV2aWNlLWFjY2VzczIua2Vsdm9yYS5leGFtcGxl",
};

}  // namespace

// Positional aggregate: the values follow StoredBuildInRegion's field order, so reordering that
// struct without reordering these lines would assign each URL to the wrong field. constinit forces
// constant initialization, so other files can read the tables during their own static
// initialization.
constinit const StoredBuildInRegion kDomesticBuildIn = {
    // https://cdn.kelvora-cn.example/sdkres/config/v2/serverconfig_enc.zip
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1jbi5leGFtcGxlL3Nka3Jlcy9jb25maWcvdjIvc2VydmVyY29uZmlnX2VuYy56aXA=",
    // https://cdn.kelvora-cn.example/sdkres/models/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1jbi5leGFtcGxlL3Nka3Jlcy9tb2RlbHMv",
    // https://cdn.kelvora-cn.example/sdkres/pemz/Plugins/PEMZAudioPlugin_1_0.zip
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1jbi5leGFtcGxlL3Nka3Jlcy9wZW16L1BsdWdpbnMvUEVNWkF1ZGlvUGx1Z2luXzFfMC56aXA=",
    // https://log.kelvora-cn.example/log/appsign
    "aHR0cHM6Ly9sb2cua2Vsdm9yYS1jbi5leGFtcGxlL2xvZy9hcHBzaWdu",
    // https://dump.kelvora-cn.example
    "aHR0cHM6Ly9kdW1wLmtlbHZvcmEtY24uZXhhbXBsZQ==",
    // https://log.kelvora-cn.example/log/report
    "aHR0cHM6Ly9sb2cua2Vsdm9yYS1jbi5leGFtcGxlL2xvZy9yZXBvcnQ=",
    kDomesticExtraModelDirItems,
};
// Same layout as the domestic region. Its log sign and log report strings repeat those of
// kInternationalPemz, but the two tables share no storage, so editing one leaves the other
// unchanged.
constinit const StoredBuildInRegion kInternationalBuildIn = {
    // https://cdn.kelvora-intl.example/tamrelsvrcfg/v3/serverconfig_enc.zip
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1pbnRsLmV4YW1wbGUvdGFtcmVsc3ZyY2ZnL3YzL3NlcnZlcmNvbmZpZ19lbmMuemlw",
    // https://cdn.kelvora-intl.example/sdkres/models/
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1pbnRsLmV4YW1wbGUvc2RrcmVzL21vZGVscy8=",
    // https://cdn.kelvora-intl.example/plugins/PEMZAudioPlugin_1_0.zip
    "aHR0cHM6Ly9jZG4ua2Vsdm9yYS1pbnRsLmV4YW1wbGUvcGx1Z2lucy9QRU1aQXVkaW9QbHVnaW5fMV8wLnppcA==",
    // https://log.kelvora-intl.example/log/appsign
    "aHR0cHM6Ly9sb2cua2Vsdm9yYS1pbnRsLmV4YW1wbGUvbG9nL2FwcHNpZ24=",
    // https://dump.kelvora-intl.example
    "aHR0cHM6Ly9kdW1wLmtlbHZvcmEtaW50bC5leGFtcGxl",
    // https://log.kelvora-intl.example/log/report
    "aHR0cHM6Ly9sb2cua2Vsdm9yYS1pbnRsLmV4YW1wbGUvbG9nL3JlcG9ydA==",
    kInternationalExtraModelDirItems,
};
// A single URL with no regional variant.
constinit const std::string_view kMusicPlayApiUrl =
    // https://music.kelvora.example/v1/playapi
    "aHR0cHM6Ly9tdXNpYy5rZWx2b3JhLmV4YW1wbGUvdjEvcGxheWFwaQ==";
// Unlike the URLs, this is base64 of a whole PEM block. The adjacent literals form one string, so
// the line breaks add no characters.
constinit const std::string_view kServerConfigPublicKey =
    "LS0tLS1CRUdJTiBQVUJMSUMgS0VZLS0tLS0KTUlHZk1BMEdDU3FHU0liM0RRRUJBUVVBQTRHTkFE"
    "Q0JpUUtCZ1FEaTRtZkxBejlOVHBZb1p1aTZQM0xPVEJyLwpJYnpvK0lOL0Q2MFNtWnQ4bzZScWp3"
    "UzB0eEVScUhNK0htb2wzU1dQOEd1anYwa205V2xrak5xdmZud1NQejl2CmM4OHVIZ0I4eHhlOXkz"
    "a0Z2VERYUERsMEhrZHZsbElQM0hsSVR5V29hRzg0UkloemxVZGZESU1DYWxnS3hiYisKc09BVk9n"
    "RkxaejFJd3NUeEJ3SURBUUFCCi0tLS0tRU5EIFBVQkxJQyBLRVktLS0tLQo=";

// Not stored as base64 text: the app id is the UUID itself and the key is base64 of the key bytes,
// and both are used as they stand. Code 1 selects this pair.
constinit const StoredRemoteConfig kTestRemoteConfig = {
    "935e2528-ff0f-4083-ad32-cfa527625db1",
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEeqxOPZfNIvN66XpmRVoBHK131EnqxdCG3Yu1HGq1O5bXRCNZTjdK13noGcrkNg1HiUsAGW93QhPldSCsDwP0xw==",
};
// Selected for every code other than 1.
constinit const StoredRemoteConfig kProductionRemoteConfig = {
    "099baf10-4d09-4dfc-8242-6fcdc0d25a1a",
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEkVilgM234soY0/uccXQFDnKP9d+cUgKANDnmakqRZq0K0NSjbh394BWuinZlvQlJqYCxgiSonlS0qYWeoAxLLg==",
};
// One URL for the test service, whereas production uses the primary and fallback pairs below.
constinit const std::string_view kRemoteConfigTestUrl =
    // https://config.kelvora.test/pelliraapi.configs/getdatas
    "aHR0cHM6Ly9jb25maWcua2Vsdm9yYS50ZXN0L3BlbGxpcmFhcGkuY29uZmlncy9nZXRkYXRhcw==";
// The first remote-configuration service, primary before fallback as StoredAppUrl orders them.
constinit const StoredAppUrl kRemoteConfigUrl = {
    // https://config.kelvora-cn.example/pelliraapi.configs/getdatas
    "aHR0cHM6Ly9jb25maWcua2Vsdm9yYS1jbi5leGFtcGxlL3BlbGxpcmFhcGkuY29uZmlncy9nZXRkYXRhcw==",
    // https://config-backup.kelvora-cn.example/pelliraapi.configs/getdatas
    "aHR0cHM6Ly9jb25maWctYmFja3VwLmtlbHZvcmEtY24uZXhhbXBsZS9wZWxsaXJhYXBpLmNvbmZpZ3MvZ2V0ZGF0YXM=",
};
// A second service with its own primary and fallback, in the same order.
constinit const StoredAppUrl kRemoteConfigSecondUrl = {
    // https://config2.kelvora-cn.example/pelliraapi.configs/getdatas
    "aHR0cHM6Ly9jb25maWcyLmtlbHZvcmEtY24uZXhhbXBsZS9wZWxsaXJhYXBpLmNvbmZpZ3MvZ2V0ZGF0YXM=",
    // https://config2-backup.kelvora-cn.example/pelliraapi.configs/getdatas
    "aHR0cHM6Ly9jb25maWcyLWJhY2t1cC5rZWx2b3JhLWNuLmV4YW1wbGUvcGVsbGlyYWFwaS5jb25maWdzL2dldGRhdGFz",
};
// Base64 like the URLs, although it is a product word.
constinit const std::string_view kRemoteConfigProduct =
    // zadizeduz
    "emFkaXplZHV6";
// A span over kDomainWordItems; it takes the array's length and does not copy the strings.
constinit const StoredList kRemoteConfigDomainWords = kDomainWordItems;

// Fields in StoredLiveServiceUrls order: home, DNS query, pull address (IPv4, then IPv6), room
// prefix and its alternates, the three mock stream URLs, and then the p2p hosts.
constinit const StoredLiveServiceUrls kLiveServiceUrls = {
    // https://www.kelvora.example
    "aHR0cHM6Ly93d3cua2Vsdm9yYS5leGFtcGxl",
    // https://dns.kelvora.example/queryip
    "aHR0cHM6Ly9kbnMua2Vsdm9yYS5leGFtcGxlL3F1ZXJ5aXA=",
    // https://pull.kelvora.example/getpulladdr
    "aHR0cHM6Ly9wdWxsLmtlbHZvcmEuZXhhbXBsZS9nZXRwdWxsYWRkcg==",
    // https://pull-v6.kelvora.example/getpulladdr
    "aHR0cHM6Ly9wdWxsLXY2LmtlbHZvcmEuZXhhbXBsZS9nZXRwdWxsYWRkcg==",
    // room://room.kelvora.example
    "cm9vbTovL3Jvb20ua2Vsdm9yYS5leGFtcGxl",
    kRoomUrlAlternateItems,
    // http://flv-mock.kelvora.example
    "aHR0cDovL2Zsdi1tb2NrLmtlbHZvcmEuZXhhbXBsZQ==",
    // http://hls-mock.kelvora.example
    "aHR0cDovL2hscy1tb2NrLmtlbHZvcmEuZXhhbXBsZQ==",
    // rtmp://rtmp-mock.kelvora.example
    "cnRtcDovL3J0bXAtbW9jay5rZWx2b3JhLmV4YW1wbGU=",
    kP2pHostItems,
};
// Domestic data-collection pair, primary first.
constinit const StoredAppUrl kDomesticDataCollectUrl = {
    // https://collect.kelvora-cn.example/tamrel
    "aHR0cHM6Ly9jb2xsZWN0LmtlbHZvcmEtY24uZXhhbXBsZS90YW1yZWw=",
    // https://collect-backup.kelvora-cn.example/tamrel
    "aHR0cHM6Ly9jb2xsZWN0LWJhY2t1cC5rZWx2b3JhLWNuLmV4YW1wbGUvdGFtcmVs",
};
// International data-collection pair, primary first.
constinit const StoredAppUrl kInternationalDataCollectUrl = {
    // https://collect.kelvora-intl.example/tamrel
    "aHR0cHM6Ly9jb2xsZWN0LmtlbHZvcmEtaW50bC5leGFtcGxlL3RhbXJlbA==",
    // https://collect-backup.kelvora-intl.example/tamrel
    "aHR0cHM6Ly9jb2xsZWN0LWJhY2t1cC5rZWx2b3JhLWludGwuZXhhbXBsZS90YW1yZWw=",
};
// One scheduler host, followed by the signal host list and the signal address list.
constinit const StoredScheduler kScheduler = {
    // scheduler.kelvora.example
    "c2NoZWR1bGVyLmtlbHZvcmEuZXhhbXBsZQ==",
    kSignalSchedulerHostItems,
    kSignalSchedulerIpItems,
};

// Fields in StoredPemzRegion order. The inner braced pair is kibana_domain, primary then fallback,
// and the last brace fills the three hyx_hosts lists.
constinit const StoredPemzRegion kDomesticPemz = {
    // https://report.kelvora-cn.example
    "aHR0cHM6Ly9yZXBvcnQua2Vsdm9yYS1jbi5leGFtcGxl",
    // https://proxy.kelvora-cn.example
    "aHR0cHM6Ly9wcm94eS5rZWx2b3JhLWNuLmV4YW1wbGU=",
    // https://speed.kelvora-cn.example
    "aHR0cHM6Ly9zcGVlZC5rZWx2b3JhLWNuLmV4YW1wbGU=",
    // time.kelvora-cn.example
    "dGltZS5rZWx2b3JhLWNuLmV4YW1wbGU=",
    {
        // https://events.kelvora-cn.example/tamrel
        "aHR0cHM6Ly9ldmVudHMua2Vsdm9yYS1jbi5leGFtcGxlL3RhbXJlbA==",
        // https://events-backup.kelvora-cn.example/tamrel
        "aHR0cHM6Ly9ldmVudHMtYmFja3VwLmtlbHZvcmEtY24uZXhhbXBsZS90YW1yZWw=",
    },
    // https://log.kelvora-cn.example/log/appsign
    "aHR0cHM6Ly9sb2cua2Vsdm9yYS1jbi5leGFtcGxlL2xvZy9hcHBzaWdu",
    // https://wrb.kelvora-cn.example
    "aHR0cHM6Ly93cmIua2Vsdm9yYS1jbi5leGFtcGxl",
    // https://log.kelvora-cn.example/log/report
    "aHR0cHM6Ly9sb2cua2Vsdm9yYS1jbi5leGFtcGxlL2xvZy9yZXBvcnQ=",
    {kDomesticHyxHost1Items, kDomesticHyxHost2Items, kDomesticHyxHost3Items},
};
// Same layout as kDomesticPemz, for the international region.
constinit const StoredPemzRegion kInternationalPemz = {
    // https://report.kelvora-intl.example
    "aHR0cHM6Ly9yZXBvcnQua2Vsdm9yYS1pbnRsLmV4YW1wbGU=",
    // https://proxy.kelvora-intl.example
    "aHR0cHM6Ly9wcm94eS5rZWx2b3JhLWludGwuZXhhbXBsZQ==",
    // https://speed.kelvora-intl.example
    "aHR0cHM6Ly9zcGVlZC5rZWx2b3JhLWludGwuZXhhbXBsZQ==",
    // time.kelvora-intl.example
    "dGltZS5rZWx2b3JhLWludGwuZXhhbXBsZQ==",
    {
        // https://events.kelvora-intl.example/tamrel
        "aHR0cHM6Ly9ldmVudHMua2Vsdm9yYS1pbnRsLmV4YW1wbGUvdGFtcmVs",
        // https://events-backup.kelvora-intl.example/tamrel
        "aHR0cHM6Ly9ldmVudHMtYmFja3VwLmtlbHZvcmEtaW50bC5leGFtcGxlL3RhbXJlbA==",
    },
    // https://log.kelvora-intl.example/log/appsign
    "aHR0cHM6Ly9sb2cua2Vsdm9yYS1pbnRsLmV4YW1wbGUvbG9nL2FwcHNpZ24=",
    // https://wrb.kelvora-intl.example
    "aHR0cHM6Ly93cmIua2Vsdm9yYS1pbnRsLmV4YW1wbGU=",
    // https://log.kelvora-intl.example/log/report
    "aHR0cHM6Ly9sb2cua2Vsdm9yYS1pbnRsLmV4YW1wbGUvbG9nL3JlcG9ydA==",
    {kInternationalHyxHost1Items, kInternationalHyxHost2Items, kInternationalHyxHost3Items},
};
// The empty strings hold the places of time_domain, both kibana_domain URLs and the three log
// URLs. They keep every later initializer, including the HYX lists, on its own field; removing one
// would shift the values that follow.
constinit const StoredPemzRegion kTestPemz = {
    // https://report.kelvora.test
    "aHR0cHM6Ly9yZXBvcnQua2Vsdm9yYS50ZXN0",
    // https://proxy.kelvora.test
    "aHR0cHM6Ly9wcm94eS5rZWx2b3JhLnRlc3Q=",
    // https://speed.kelvora.test:443
    "aHR0cHM6Ly9zcGVlZC5rZWx2b3JhLnRlc3Q6NDQz",
    // No test values for the time domain, event collection or log URLs.
    "",
    {"", ""},
    "",
    "",
    "",
    {kTestHyxHost1Items, kTestHyxHost2Items, kTestHyxHost3Items},
};
// Spans sized from their arrays; they do not copy the entries.
constinit const StoredList kDomesticPingList = kDomesticPingItems;
constinit const StoredList kInternationalPingList = kInternationalPingItems;
// A single URL with no regional variant.
constinit const std::string_view kCloudApiUrl =
    // https://cloud-api.kelvora.example
    "aHR0cHM6Ly9jbG91ZC1hcGkua2Vsdm9yYS5leGFtcGxl";

// Used for types 0, 4 and 6, as the header lists. The ports are fixed in code that reads these
// tables and are not stored here.
constinit const StoredAccess kDefaultAccess = {
    kDefaultAccessIpItems,
    kDefaultAccessHostItems,
    kDefaultSdkProxyHostItems,
};
constinit const StoredAccess kDevelopmentAccess = {
    kDevelopmentAccessIpItems,
    kDevelopmentAccessHostItems,
    kDevelopmentSdkProxyHostItems,
};
// The empty third member gives type 2 no SDK proxy hosts.
constinit const StoredAccess kExperienceAccess = {
    kExperienceAccessIpItems,
    kExperienceAccessHostItems,
    {},
};
// Type 3 likewise has an empty SDK proxy list.
constinit const StoredAccess kPstnAccess = {
    kPstnAccessIpItems,
    kPstnAccessHostItems,
    {},
};
// Shared by types 5 and 7.
constinit const StoredAccess kInternationalAccess = {
    kInternationalAccessIpItems,
    kInternationalAccessHostItems,
    kInternationalSdkProxyHostItems,
};
// Type 8, the only access set whose proxy host differs from its access host by just a suffix in
// the name.
constinit const StoredAccess kIotAccess = {
    kIotAccessIpItems,
    kIotAccessHostItems,
    kIotSdkProxyHostItems,
};

}  // namespace tamrel::env_tables
