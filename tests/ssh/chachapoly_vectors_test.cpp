// chacha20-poly1305@openssh.com as our libssh2 build computes it: on
// OpenSSL's ChaCha20 and Poly1305, with libssh2's portable code as the
// fallback. Both must give the construction's known answers, agree with each
// other on every packet length and refuse a packet changed in transit.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// The cipher's private header, as the library was built (OpenSSL back end).
#define LIBSSH2_OPENSSL 1
extern "C" {
#include <libssh2-internal/cipher-chachapoly.h>
}

namespace wendrel::test {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes hex(const std::string& s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

enum class Impl { OpenSsl, Portable };

// A context keyed with key (64 bytes: the main key, then the length key)
// running the chosen implementation.
struct Ctx {
  chachapoly_ctx c{};
  Ctx(const Bytes& key, Impl impl) {
    EXPECT_EQ(chachapoly_init(&c, key.data(), static_cast<u_int>(key.size())), 0);
    // The OpenSSL path is the one this build must take; the portable one is
    // what remains when OpenSSL's contexts are gone.
    EXPECT_NE(c.main_evp, nullptr);
    EXPECT_NE(c.header_evp, nullptr);
    EXPECT_NE(c.mac_evp, nullptr);
    if (impl == Impl::Portable) {
      EVP_CIPHER_CTX_free(c.main_evp);
      EVP_CIPHER_CTX_free(c.header_evp);
      EVP_MAC_CTX_free(c.mac_evp);
      c.main_evp = nullptr;
      c.header_evp = nullptr;
      c.mac_evp = nullptr;
    }
  }
  ~Ctx() { chachapoly_free(&c); }
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // The packet on the wire for plain (the 4-byte length, then the rest).
  Bytes seal(u_int seqnr, const Bytes& plain) {
    Bytes out(plain.size() + POLY1305_TAGLEN);
    EXPECT_EQ(chachapoly_crypt(&c, seqnr, out.data(), plain.data(), static_cast<u_int>(plain.size() - 4), 4, 1), 0);
    return out;
  }
  // The same, sealed in place in one buffer as the transport does.
  Bytes seal_in_place(u_int seqnr, const Bytes& plain) {
    Bytes buf = plain;
    buf.resize(plain.size() + POLY1305_TAGLEN);
    EXPECT_EQ(chachapoly_crypt(&c, seqnr, buf.data(), buf.data(), static_cast<u_int>(plain.size() - 4), 4, 1), 0);
    return buf;
  }
  // The plain packet, or the error code for a packet that fails its tag.
  int open(u_int seqnr, const Bytes& wire, Bytes& plain) {
    plain.assign(wire.size() - POLY1305_TAGLEN, 0);
    return chachapoly_crypt(&c, seqnr, plain.data(), wire.data(), static_cast<u_int>(wire.size() - POLY1305_TAGLEN - 4),
                            4, 0);
  }
  u_int length(u_int seqnr, const Bytes& wire) {
    u_int n = 0;
    EXPECT_EQ(chachapoly_get_length(&c, &n, seqnr, wire.data(), static_cast<u_int>(wire.size())), 0);
    return n;
  }
};

Bytes sequence(unsigned char from, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(from + i);
  return b;
}

struct Vector {
  const char* name;
  Bytes key;
  u_int seqnr;
  Bytes plain;
  std::string wire;  // ciphertext (length, payload) and tag
};

// Worked out from RFC 8439's ChaCha20 block function and Poly1305 in the
// original ChaCha20 layout (64-bit counter, 64-bit nonce): the length under
// the second key from block 0, the rest under the first key from block 1,
// the tag keyed by the first 32 bytes of the first key's block 0. The first
// vector's bytes are RFC 8439's A.1 key streams of the all-zero key.
std::vector<Vector> vectors() {
  Bytes p2 = hex("0000001c0474686520636f6e737472756374696f6e2c20696e20667500000000");
  Bytes p3(128, 0);
  p3[3] = 0x7c;
  return {
      {"zero key, first packet", Bytes(64, 0), 0, Bytes(16, 0),
       "76b8e0ad9f07e7be5551387a98ba977c68030c8f5ce3f83fc69ea770f7c11be4"},
      {"counting key, second packet", sequence(0, 64), 1, p2,
       "c922a7b96d2814bc1169d7145e050c5ad0607e7d7edd1f29a0919a00453ab528e5facec0647a9063be56b6e5570447e5"},
      {"three blocks, sequence number near its end", sequence(0x40, 64), 0xfffffffeU, p3,
       "8683209cd11ec628f4c713f8d6b8b4efc616ddadd9ecec160e758df8a4df2401de233ace90a6c700de3422a6a9ec81ae32b6218768"
       "08845ad794e7e2e4598a815582c1fd6116aa4a9f406f44010a8d3cc27463c4a50847179fb7000acb4dbe83fb79ecec363d33f8c2df"
       "b79410aaf5ff17907a68face4fb1b9675aea6e8a0f43d266a873e977b5e3cb4780dc37f2ccae"},
  };
}

class ChachaPoly : public ::testing::TestWithParam<Impl> {};

TEST_P(ChachaPoly, GivesTheKnownAnswersAndOpensThem) {
  for (const auto& v : vectors()) {
    SCOPED_TRACE(v.name);
    Ctx ctx(v.key, GetParam());
    const Bytes wire = ctx.seal(v.seqnr, v.plain);
    EXPECT_EQ(hex(wire), v.wire);
    const u_int length = (u_int{v.plain[0]} << 24) | (u_int{v.plain[1]} << 16) | (u_int{v.plain[2]} << 8) | v.plain[3];
    EXPECT_EQ(ctx.length(v.seqnr, wire), length);
    Bytes back;
    EXPECT_EQ(ctx.open(v.seqnr, wire, back), 0);
    EXPECT_EQ(hex(back), hex(v.plain));
  }
}

TEST_P(ChachaPoly, RefusesAPacketChangedAnywhereOrUnderTheWrongNumber) {
  const Bytes key = sequence(7, 64);
  Ctx ctx(key, GetParam());
  Bytes plain = sequence(1, 4 + 200);
  const Bytes wire = ctx.seal(42, plain);
  // The length, the payload, its last byte and the tag.
  for (size_t at : {size_t{0}, size_t{3}, size_t{4}, size_t{100}, plain.size() - 1, plain.size(), wire.size() - 1}) {
    SCOPED_TRACE(at);
    Bytes bad = wire;
    bad[at] ^= 0x01;
    Bytes out;
    EXPECT_NE(ctx.open(42, bad, out), 0);
  }
  Bytes out;
  EXPECT_NE(ctx.open(43, wire, out), 0);
  EXPECT_EQ(ctx.open(42, wire, out), 0);
}

INSTANTIATE_TEST_SUITE_P(Impls, ChachaPoly, ::testing::Values(Impl::OpenSsl, Impl::Portable),
                         [](const ::testing::TestParamInfo<Impl>& p) {
                           return p.param == Impl::OpenSsl ? "OpenSsl" : "Portable";
                         });

// The two implementations agree on every packet size the transport sends,
// from the smallest to the largest, across ChaCha20's 64-byte block edges.
TEST(ChachaPolyImpls, AgreeOnEveryPacketLength) {
  const Bytes key = sequence(0x99, 64);
  Ctx fast(key, Impl::OpenSsl);
  Ctx portable(key, Impl::Portable);
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 260; ++n) lengths.push_back(n);
  for (size_t n : {1023, 1024, 1025, 16384, 32768, 32768 + 64 + 3, 35000 - 4 - 16}) lengths.push_back(n);
  std::uint32_t seed = 12345;
  for (size_t n : lengths) {
    Bytes plain(4 + n);
    for (auto& b : plain) {
      seed = seed * 1103515245U + 12345U;
      b = static_cast<unsigned char>(seed >> 16);
    }
    const auto seqnr = static_cast<u_int>(n * 2654435761U);
    const Bytes a = fast.seal(seqnr, plain);
    ASSERT_EQ(hex(a), hex(portable.seal(seqnr, plain))) << n;
    ASSERT_EQ(hex(a), hex(fast.seal_in_place(seqnr, plain))) << n;
    Bytes back;
    ASSERT_EQ(portable.open(seqnr, a, back), 0) << n;
    ASSERT_EQ(back, plain) << n;
    ASSERT_EQ(fast.length(seqnr, a), portable.length(seqnr, a)) << n;
  }
}

}  // namespace
}  // namespace wendrel::test
