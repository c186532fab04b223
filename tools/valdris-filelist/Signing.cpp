#include "Signing.h"

#include <cstdio>
#include <vector>

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Utf.h"
#include "trust/ListSignature.h"

namespace filelisttool {

namespace {

constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";

std::string Pem(const std::vector<unsigned char>& der) {
  const std::string text = trust::EncodeBase64(der.data(), der.size());
  std::string pem = std::string(kPemBegin) + "\n";
  for (std::size_t i = 0; i < text.size(); i += 64) pem += text.substr(i, 64) + "\n";
  return pem + std::string(kPemEnd) + "\n";
}

// The DER bytes of the first private key in a PEM file.
bool ReadKeyFile(const std::string& path, std::vector<unsigned char>& der) {
  platform::CFileHandle file;
  if (file.Open(platform::WidenUtf8(path), platform::OpenMode::ReadExisting) != 0) return false;
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while (file.Read(buffer, sizeof buffer, got) == 0 && got > 0 && text.size() < 65536) text.append(buffer, got);
  const std::size_t begin = text.find(kPemBegin);
  const std::size_t end = text.find(kPemEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return false;
  std::string body;
  for (std::size_t i = begin + kPemBegin.size(); i < end; ++i)
    if (text[i] != '\n' && text[i] != '\r') body.push_back(text[i]);
  return trust::DecodeBase64(body, der);
}

} // namespace

bool GenerateKeyPair(const std::string& keyPath, std::string& error) {
  std::vector<unsigned char> privateKey, publicKey;
  if (!platform::GenerateP256(privateKey, publicKey)) {
    error = "cannot make a P-256 key";
    return false;
  }
  if (platform::WriteFileAtomically(platform::WidenUtf8(keyPath), Pem(privateKey), platform::FileAccess::OwnerOnly) !=
          0 ||
      platform::WriteFileAtomically(platform::WidenUtf8(keyPath + ".pub"),
                                    trust::EncodeBase64(publicKey.data(), publicKey.size()) + "\n") != 0) {
    error = "cannot write " + keyPath;
    return false;
  }
  return true;
}

bool SignDocument(const std::string& keyPath, const std::string& document, std::string& signature,
                  std::string& error) {
  std::vector<unsigned char> privateKey, raw;
  if (!ReadKeyFile(keyPath, privateKey)) {
    error = "cannot read a P-256 private key from " + keyPath;
    return false;
  }
  if (!platform::SignP256(privateKey, document, raw)) {
    error = "cannot sign with the key in " + keyPath + ": only P-256 (prime256v1) keys are taken";
    return false;
  }
  signature = trust::EncodeBase64(raw.data(), raw.size()) + "\n";
  return true;
}

std::string FormatUtcTime(long long seconds) {
  // Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C library's time zone.
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year, month, day, rest / 3600,
                rest / 60 % 60, rest % 60);
  return text;
}

} // namespace filelisttool
