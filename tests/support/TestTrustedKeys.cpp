// The trusted keys of the test build of valdris-get: the test publisher's key, in place of the
// program's built-in keys.
#include "support/TestKeys.h"
#include "trust/ListTrust.h"

namespace trust {

TrustPolicy BuiltInTrustPolicy() { return ProgramTrustPolicy({testsupport::kTestPublicKey}); }
const char* BuiltInExtraAuthority() { return ""; }
void TrustBuiltInAuthority() {}

} // namespace trust
