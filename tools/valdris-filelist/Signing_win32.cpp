// The publisher's keys and signatures through the system's cryptography (CNG). A P-256 private key
// in PKCS#8 has one fixed layout (the one OpenSSL writes too): the secret and the public point sit at
// fixed places between fixed bytes, so the PEM is made and read here without a DER library.
#include "Signing.h"

#include "download/ListSignature.h"
#include "platform/Files.h"
#include "platform/Utf.h"

#include <algorithm>
#include <string>
#include <vector>
#include <windows.h>
#include <bcrypt.h>

namespace filelisttool {

namespace {

// SEQUENCE { 0, { ecPublicKey, prime256v1 }, OCTET STRING { SEQUENCE { 1, OCTET STRING d, [1] point } } }
const unsigned char kPrefix[] = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86,
                                 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                                 0x03, 0x01, 0x07, 0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};
const unsigned char kMiddle[] = {0xa1, 0x44, 0x03, 0x42, 0x00};
constexpr std::size_t kKeySize = sizeof kPrefix + 32 + sizeof kMiddle + download::kPublicKeySize;

struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  explicit Algorithm(LPCWSTR name) { BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0); }
  ~Algorithm() {
    if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

struct Key {
  BCRYPT_KEY_HANDLE handle = nullptr;
  ~Key() {
    if (handle != nullptr) BCryptDestroyKey(handle);
  }
};

std::string Pem(const std::vector<unsigned char>& der) {
  const std::string text = download::EncodeBase64(der.data(), der.size());
  std::string pem = "-----BEGIN PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < text.size(); i += 64) pem += text.substr(i, 64) + "\n";
  return pem + "-----END PRIVATE KEY-----\n";
}

bool ReadKeyFile(const std::string& path, std::vector<unsigned char>& der) {
  std::string text;
  platform::CFileHandle file;
  if (file.Open(platform::WidenUtf8(path), platform::OpenMode::ReadExisting) != 0) return false;
  char buffer[4096];
  std::size_t got = 0;
  while (file.Read(buffer, sizeof buffer, got) == 0 && got > 0) text.append(buffer, got);
  const std::size_t begin = text.find("-----BEGIN PRIVATE KEY-----");
  const std::size_t end = text.find("-----END PRIVATE KEY-----");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return false;
  std::string body;
  for (std::size_t i = begin + 27; i < end; ++i)
    if (text[i] != '\n' && text[i] != '\r') body.push_back(text[i]);
  return download::DecodeBase64(body, der) && der.size() == kKeySize &&
         std::equal(std::begin(kPrefix), std::end(kPrefix), der.begin()) &&
         std::equal(std::begin(kMiddle), std::end(kMiddle), der.begin() + sizeof kPrefix + 32);
}

} // namespace

bool GenerateKeyPair(const std::string& keyPath, std::string& error) {
  Algorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  Key key;
  if (algorithm.handle == nullptr ||
      !BCRYPT_SUCCESS(BCryptGenerateKeyPair(algorithm.handle, &key.handle, 256, 0)) ||
      !BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key.handle, 0))) {
    error = "cannot make a P-256 key";
    return false;
  }
  // The private blob: header, X, Y, d.
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 96);
  ULONG size = 0;
  if (!BCRYPT_SUCCESS(BCryptExportKey(key.handle, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(),
                                      static_cast<ULONG>(blob.size()), &size, 0))) {
    error = "cannot read the key";
    return false;
  }
  const unsigned char* x = blob.data() + sizeof(BCRYPT_ECCKEY_BLOB);
  std::vector<unsigned char> point = {0x04};
  point.insert(point.end(), x, x + 64);
  std::vector<unsigned char> der(std::begin(kPrefix), std::end(kPrefix));
  der.insert(der.end(), x + 64, x + 96);
  der.insert(der.end(), std::begin(kMiddle), std::end(kMiddle));
  der.insert(der.end(), point.begin(), point.end());
  if (platform::WriteFileAtomically(platform::WidenUtf8(keyPath), Pem(der)) != 0 ||
      platform::WriteFileAtomically(platform::WidenUtf8(keyPath + ".pub"),
                                    download::EncodeBase64(point.data(), point.size()) + "\n") != 0) {
    error = "cannot write " + keyPath;
    return false;
  }
  return true;
}

bool SignDocument(const std::string& keyPath, const std::string& document, std::string& signature,
                  std::string& error) {
  std::vector<unsigned char> der;
  if (!ReadKeyFile(keyPath, der)) {
    error = "cannot read a P-256 private key from " + keyPath;
    return false;
  }
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 96);
  auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
  header->dwMagic = BCRYPT_ECDSA_PRIVATE_P256_MAGIC;
  header->cbKey = 32;
  const unsigned char* d = der.data() + sizeof kPrefix;
  const unsigned char* xy = d + 32 + sizeof kMiddle + 1;
  std::copy(xy, xy + 64, blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB));
  std::copy(d, d + 32, blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  Algorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  Algorithm sha(BCRYPT_SHA256_ALGORITHM);
  Key key;
  unsigned char digest[32];
  unsigned char raw[download::kSignatureSize];
  ULONG size = 0;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = ecdsa.handle != nullptr && sha.handle != nullptr &&
            BCRYPT_SUCCESS(BCryptImportKeyPair(ecdsa.handle, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key.handle, blob.data(),
                                               static_cast<ULONG>(blob.size()), 0)) &&
            BCRYPT_SUCCESS(BCryptCreateHash(sha.handle, &hash, nullptr, 0, nullptr, 0, 0)) &&
            BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(document.data())),
                                          static_cast<ULONG>(document.size()), 0)) &&
            BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0)) &&
            BCRYPT_SUCCESS(BCryptSignHash(key.handle, nullptr, digest, sizeof digest, raw, sizeof raw, &size, 0)) &&
            size == sizeof raw;
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (!ok) {
    error = "cannot sign";
    return false;
  }
  signature = download::EncodeBase64(raw, sizeof raw) + "\n";
  return true;
}

} // namespace filelisttool
