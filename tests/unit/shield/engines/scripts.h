#pragma once
// Small helpers for tests that stand a script in for an outside scanner.

#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace tovali::test {

// Writes an executable /bin/sh script below `dir`.
inline std::filesystem::path write_script(const TempDir& dir, const std::string& name, const std::string& body) {
  auto p = dir.write(name, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

// Single-quoted for /bin/sh.
inline std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The standard anti-virus test file, assembled at run time so that the
// repository itself never holds it.
inline std::string eicar_bytes() {
  std::string s = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  s += "EICAR-STANDARD-";
  s += "ANTIVIRUS-TEST-";
  s += "FILE!$H+H*";
  return s;
}

inline std::string md5_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

inline constexpr const char* kRealClamscan = "/usr/bin/clamscan";

// A one-line hash database (md5:size:name) that knows `sample` as
// "Tovali.Test.Sample", and a "clamscan" wrapper in `folder` that runs the
// real clamscan with it.
inline std::filesystem::path write_clamscan_with_database(const TempDir& dir, const std::string& folder,
                                                          const std::string& sample) {
  auto db = dir.write(folder + "/db/tovali-test.hdb",
                      md5_hex(sample) + ":" + std::to_string(sample.size()) + ":Tovali.Test.Sample\n");
  return write_script(dir, folder + "/clamscan",
                      std::string("exec ") + kRealClamscan + " -d " + sh_quote(db.string()) + " \"$@\"");
}

}  // namespace tovali::test
