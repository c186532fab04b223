#pragma once
// The HTTP library's results as the WinINet and Windows codes the rest of the system shows.
#include "platform/ErrorCodes.h"

namespace net {

// libcurl result (CURLcode) -> WinINet or Windows code; ERROR_INTERNET_INTERNAL_ERROR when unknown.
// A certificate that failed is told apart by its verification result (an X509_V_ code), as WinINet
// tells a certificate outside its dates (12037) and one for another name (12038) from the rest.
platform::ErrorCode ErrorFromCurl(int curlCode, long certificateResult = 0);

} // namespace net
