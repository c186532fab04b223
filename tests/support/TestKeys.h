#pragma once
// Publisher keys made for the tests only, and a known-answer vector: a document and its signature by
// the first key, fixed here so that every build (and every platform) checks the same bytes.
namespace testsupport {

inline constexpr const char* kTestPrivateKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg/L6GXioYZDl7N64F\n"
    "3jSyti230e/ZxOO6nB6XBZXU/vyhRANCAAQqwF7NAe/Vp1+eCHZHeRmFCAoFsQDJ\n"
    "ViSQ9aixd3l7VS2P3aghamlT23ENWmt3A1tamUcTYUD22sYLwpSGmf8K\n"
    "-----END PRIVATE KEY-----\n";
inline constexpr const char* kTestPublicKey =
    "BCrAXs0B79WnX54Idkd5GYUICgWxAMlWJJD1qLF3eXtVLY/dqCFqaVPbcQ1aa3cDW1qZRxNhQPbaxgvClIaZ/wo=";
// Another publisher's key: it signs nothing the tests trust.
inline constexpr const char* kOtherPublicKey =
    "BDGaJOC3RmnJH9TJlwQceGFq7Zq3fpgbL2tstvcQVLmyjjQOlk8fRsvrOvE/XfopGP490pphFM8x4lQdz9xvYDE=";

inline constexpr const char* kKnownDocument = "{\"Version\": \"2017.12.27.1\", \"TotalCount\": 0}\n";
inline constexpr const char* kKnownSignature =
    "4Sl0Ej1O7CJPa927opwiuvsYgLQmGfeRGSOMvZvCksdp38Pw6NbJH2R05Rw/P4EK4bOUBbvThUpwXz8B3nxrjA==";

} // namespace testsupport
