// Hashing, sealing and Base64 against published test vectors: the library is
// reached through pointers looked up by name, so a wrong one would still build.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "util/crypto.h"
#include "util/text.h"

namespace tovali {
namespace {

TEST(Crypto, TheLibraryOpensOnThisMachine) { EXPECT_EQ(crypto::library_problem(), ""); }

// Hashes each row in one call and again through the incremental class; both must give the same
// digest, which shows that the split of the input has no influence.
TEST(Crypto, Sha256MatchesTheStandardVectorsWholeAndInPieces) {
  struct Row {
    std::string data;
    std::string digest;
  };
  // The 56-byte row leaves no room for the padding and length in its first 64-byte block, so it
  // needs a second one. The million-byte row runs through many blocks.
  const std::vector<Row> rows = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& r : rows) {
    auto whole = crypto::sha256(r.data);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(hex_lower(*whole), r.digest) << r.data.size() << " bytes";
    // Pieces of uneven sizes, an empty one among them.
    crypto::Sha256 h;
    ASSERT_TRUE(h.ok());
    std::size_t at = 0, step = 1;
    while (at < r.data.size()) {
      std::size_t n = std::min(step, r.data.size() - at);
      h.update(r.data.data() + at, n);
      h.update(r.data.data() + at, 0);
      at += n;
      // Steps grow 1, 4, 13, 40 and so on, so pieces start and end at odd places within blocks.
      // The 56-byte row is cut into 1, 4, 13 and 38; the empty row reaches finish() with no update
      // at all.
      step = step * 3 + 1;
    }
    auto pieces = h.finish();
    ASSERT_TRUE(pieces.has_value());
    EXPECT_EQ(hex_lower(*pieces), r.digest) << r.data.size() << " bytes in pieces";
    EXPECT_FALSE(h.finish().has_value()) << "a digest is given once";
  }
}

TEST(Crypto, GcmSealsAsTheStandardSaysAndRefusesAlteredBytes) {
  // AES-256-GCM with a zero key and nonce over 16 zero bytes: cipher text, then tag.
  const std::string key(crypto::kGcmKeyBytes, '\0'), nonce(crypto::kGcmNonceBytes, '\0');
  auto sealed = crypto::gcm_seal(key, nonce, std::string(16, '\0'));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(hex_lower(*sealed), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

  const std::string plain = "a session worth keeping secret";
  auto box = crypto::gcm_seal(key, nonce, plain);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->size(), plain.size() + crypto::kGcmTagBytes);
  EXPECT_EQ(crypto::gcm_open(key, nonce, *box).value_or("none"), plain);
  // An empty text seals to a tag alone. The fallback "none" keeps a refused open distinct from one
  // that rightly yields an empty string.
  EXPECT_EQ(crypto::gcm_open(key, nonce, *crypto::gcm_seal(key, nonce, "")).value_or("none"), "");

  // The first and last byte of the cipher text, then of the tag: with 30 bytes of text the tag
  // starts at index 30.
  for (std::size_t i : {std::size_t{0}, plain.size() - 1, plain.size(), box->size() - 1}) {
    std::string altered = *box;
    altered[i] = static_cast<char>(altered[i] ^ 1);
    EXPECT_FALSE(crypto::gcm_open(key, nonce, altered).has_value()) << "byte " << i << " altered";
  }
  std::string other_key = key;
  other_key[5] = 1;
  EXPECT_FALSE(crypto::gcm_open(other_key, nonce, *box).has_value());
  // One byte less than a tag cannot be a sealed box, and must be refused rather than read out of
  // range.
  EXPECT_FALSE(crypto::gcm_open(key, nonce, box->substr(0, crypto::kGcmTagBytes - 1)).has_value());
  EXPECT_FALSE(crypto::gcm_seal(key.substr(1), nonce, plain).has_value()) << "a short key";
  EXPECT_FALSE(crypto::gcm_seal(key, nonce + "x", plain).has_value()) << "a long nonce";
}

// Two equal 32-byte draws are too unlikely to matter, so equality would mean that the buffers were
// not really filled.
TEST(Crypto, RandomBytesDifferBetweenDraws) {
  std::string a(32, '\0'), b(32, '\0');
  ASSERT_TRUE(crypto::random_bytes(a.data(), a.size()));
  ASSERT_TRUE(crypto::random_bytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(32, '\0'));
  EXPECT_TRUE(crypto::random_bytes(nullptr, 0));
}

TEST(Base64, BothAlphabetsMatchTheStandardVectors) {
  struct Row {
    std::string bytes, standard, url;
  };
  // One or two left-over bytes give two or three characters; only the standard form pads to four.
  // The bytes fb ff split into 62, 63 and 60, which covers both characters in which the alphabets
  // differ. The last row needs an explicit length because it contains zero bytes.
  const std::vector<Row> rows = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
      {std::string("\0\0\0\xff\xfe", 5), "AAAA//4=", "AAAA__4"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(base64_encode(r.bytes), r.standard) << r.standard;
    EXPECT_EQ(base64url_encode(r.bytes), r.url) << r.url;
  }
}

}  // namespace
}  // namespace tovali
