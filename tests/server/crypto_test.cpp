// The digest that names sessions in the database: a change of its implementation must give the
// same hex text, or every stored session would stop matching its token.
#include <gtest/gtest.h>

#include <string>

#include "crypto.h"

namespace {

TEST(CryptoTest, Sha256HexMatchesKnownDigests) {
  struct Case {
    std::string input, hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"Q2hhbmdlIG1lIGxhdGVyLCB0aGlzIGlzIGEgdG9rZW4",  // a session token's length and alphabet
       "ba17a730bbd4dc2e1b36878d4d16b31b09312c1de8075e74e37d61537a90b24e"},
      {std::string(200, 'x'), "aa20c23e3201834050679e1d88941b9a6fed0557c9a705cb2c315e2e63fd486d"},
  };
  solvane::crypto::init();
  for (const Case& c : cases) EXPECT_EQ(solvane::crypto::sha256_hex(c.input), c.hex) << c.input.size() << " bytes";
}

}  // namespace
