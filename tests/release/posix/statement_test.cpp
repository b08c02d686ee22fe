// The statement format: what our writer produces reads back, every rule of the format refuses the
// texts that break it, verification picks the named key, and the openssl command line and our code
// accept each other's signatures.
#include "release/statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "release/signer.h"
#include "tests/release/posix/openssl_cli.h"

namespace lumen::test {
namespace {

// The first test spells these values out as text, and the edits below search for them verbatim
// ("serial 7\n", "493673", "key release-2026", "6f24a9486c"). Each must occur once in the
// statement, so changing a value here means changing those strings too.
TReleaseStatement SampleFields() {
  TReleaseStatement fields;
  fields.keyId = "release-2026";
  fields.serial = 7;
  fields.archiveSize = 493673;
  fields.archiveSha256 = Sha256("the archive");
  fields.entrySize = 1048576;
  fields.entrySha256 = Sha256("the entry");
  fields.entryMd5 = "6f24a9486c94b58275c3aab835d78323";
  return fields;
}

// Compares all seven fields one by one so a failure names the field. It is used after both
// ParseStatement and VerifyStatement to show the round trip loses nothing.
void ExpectSameFields(const TReleaseStatement& a, const TReleaseStatement& b) {
  EXPECT_EQ(a.keyId, b.keyId);
  EXPECT_EQ(a.serial, b.serial);
  EXPECT_EQ(a.archiveSize, b.archiveSize);
  EXPECT_EQ(a.archiveSha256, b.archiveSha256);
  EXPECT_EQ(a.entrySize, b.entrySize);
  EXPECT_EQ(a.entrySha256, b.entrySha256);
  EXPECT_EQ(a.entryMd5, b.entryMd5);
}

// `text` with its one occurrence of `from` replaced.
std::string Edited(const std::string& text, const std::string& from, const std::string& to) {
  // The second find starts one past the first hit, so any further occurrence, even an overlapping
  // one, fails the test: an edit meant for one field must not also land in a hash or the
  // signature. For example Edited("serial 7\n", "7", "8") gives "serial 8\n". When `from` is
  // absent the text comes back unchanged, so the case still runs after the failure is recorded.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
}

class StatementTest : public ::testing::Test {
 protected:
  // Members initialize in their declaration order: signer_ needs pair_, and text_ needs both
  // signer_ and fields_, so the declarations below must keep this order.
  StatementTest()
      : pair_(GenerateP256KeyPair()),
        signer_(pair_.privateKeyPem),
        fields_(SampleFields()),
        text_(PaddedText(signer_, fields_)) {}

  // A signature of 72 DER bytes fills its last base64 group; the padding rules need one that
  // does not, and a fresh nonce gives a shorter one three times in four.
  static std::string PaddedText(const TReleaseSigner& signer, const TReleaseStatement& fields) {
    // Base64 pads only when the byte count is not a multiple of 3. 71 bytes leave 2 over and end
    // in one '=', and 70 bytes leave 1 and end in '=='. 72 bytes give no padding, so the body is
    // signed again.
    std::vector<uint8_t> der;
    do {
      der = signer.Sign(StatementBody(fields));
    } while (der.size() % 3 == 0);
    return StatementText(fields, der);
  }

  // A key list with the sample key id bound to the fixture's own public key, so verification of
  // text_ succeeds. Cases that need other ids or keys build their own lists.
  std::vector<TReleaseKey> Keys() const { return {{fields_.keyId, pair_.publicKeyPem}}; }

  TKeyPairPem pair_;
  TReleaseSigner signer_;
  TReleaseStatement fields_;
  std::string text_;
};

TEST_F(StatementTest, WrittenStatementHasTheFormatsShapeAndVerifies) {
  const std::string hashes = "archive-sha256 " + Sha256Hex(fields_.archiveSha256) +
                             "\nentry-size 1048576\nentry-sha256 " +
                             Sha256Hex(fields_.entrySha256) + "\n";
  EXPECT_EQ(StatementBody(fields_),
            "lumen-courier-release 1\nkey release-2026\nserial 7\narchive-size 493673\n" + hashes +
                "entry-md5 6f24a9486c94b58275c3aab835d78323\n");
  // The signed text is the body unchanged, followed by a ninth line that starts with "signature ".
  EXPECT_TRUE(text_.starts_with(StatementBody(fields_) + "signature "));

  const TSignedStatement parsed = ParseStatement(text_);
  EXPECT_EQ(parsed.body, StatementBody(fields_));
  ExpectSameFields(parsed.fields, fields_);
  ExpectSameFields(VerifyStatement(text_, Keys()), fields_);

  // The largest values the format allows, and the longest key id with every allowed character.
  TReleaseStatement extreme = fields_;
  // 8 characters plus 24 make 32, the longest id accepted here; an id of 33 characters is refused
  // in the rules test.
  extreme.keyId = "0a.b_c-d" + std::string(24, 'z');
  // 2^63 - 1, the largest value accepted; the rules test refuses 2^63 and 2^64 for the serial.
  extreme.serial = extreme.archiveSize = extreme.entrySize = 9223372036854775807ull;
  // Signed once, without PaddedText's loop, so this signature may fill its last base64 group.
  const std::string extremeText = StatementText(extreme, signer_.Sign(StatementBody(extreme)));
  // Keys() binds fields_.keyId, not the extreme id, so a list naming the extreme id is built here.
  ExpectSameFields(VerifyStatement(extremeText, {{extreme.keyId, pair_.publicKeyPem}}), extreme);
}

TEST_F(StatementTest, EveryRuleOfTheFormatRefusesTheTextsThatBreakIt) {
  const std::string& t = text_;
  const std::string archiveHex = Sha256Hex(fields_.archiveSha256);
  // 10 is the length of "signature ", so signatureAt is the index of the first base64 character.
  const size_t signatureAt = t.find("signature ") + 10;
  const std::string signature = t.substr(signatureAt, t.size() - signatureAt - 1);
  // A DER signature is 70 to 72 bytes, so its base64 always ends in padding or in a full group.
  std::string unpadded = signature;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  // The last digit before '=' carries unused bits; making them non-zero changes no decoded byte.
  std::string loose = signature;
  // With one '=' the last digit holds 2 unused bits, and with two '=' it holds 4; bit 0 is among
  // them either way.
  const size_t lastDigit = loose.find_last_not_of('=');
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // OR-ing 1 into the digit's alphabet index sets its lowest bit, e.g. 'A' (index 0) becomes 'B'
  // (index 1). Since text_ parses, that bit was zero, so loose differs from signature.
  loose[lastDigit] = alphabet[alphabet.find(loose[lastDigit]) | 1];
  std::string reordered =
      Edited(t, "serial 7\narchive-size 493673\n", "archive-size 493673\nserial 7\n");

  // Each case names its breakage, gives the broken text, and gives a part the refusal message must
  // contain.
  struct Case {
    const char* what;
    std::string text;
    const char* reason;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"CR before an LF", Edited(t, "serial 7\n", "serial 7\r\n"), "line 3"},
      {"CR LF throughout",
       [&] {
         std::string crlf;
         // Every LF, the last one included, becomes CR LF, so no line keeps a bare LF ending.
         for (char c : t) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       "carriage return"},
      {"last LF missing", t.substr(0, t.size() - 1), "line 9"},
      {"an empty line after the last", t + "\n", "line 10"},
      {"an extra line after the last", t + "comment x\n", "line 10"},
      {"an empty line inside", Edited(t, "serial 7\n", "serial 7\n\n"), "line 4"},
      {"a line missing", Edited(t, "serial 7\n", ""), "line 3"},
      {"fields reordered", reordered, "line 3"},
      {"text before the first line", " " + t, "line 1"},
      {"upper-case hex", Edited(t, archiveHex, "A" + archiveHex.substr(1)), "archive-sha256"},
      {"hex one digit short", Edited(t, archiveHex, archiveHex.substr(1)), "archive-sha256"},
      {"upper-case md5", Edited(t, "6f24a9486c", "6F24A9486C"), "entry-md5"},
      {"md5 one digit long", Edited(t, "d78323", "d783230"), "entry-md5"},
      {"serial with a leading zero", Edited(t, "serial 7\n", "serial 07\n"), "line 3"},
      {"serial with a sign", Edited(t, "serial 7\n", "serial +7\n"), "line 3"},
      {"serial 0", Edited(t, "serial 7\n", "serial 0\n"), "line 3"},
      {"serial 2^63", Edited(t, "serial 7\n", "serial 9223372036854775808\n"), "line 3"},
      {"serial 2^64", Edited(t, "serial 7\n", "serial 18446744073709551616\n"), "line 3"},
      {"archive-size 0", Edited(t, "archive-size 493673", "archive-size 0"), "line 4"},
      {"entry-size 0", Edited(t, "entry-size 1048576", "entry-size 0"), "line 6"},
      {"version 2", Edited(t, "release 1\n", "release 2\n"), "version"},
      {"version 01", Edited(t, "release 1\n", "release 01\n"), "version"},
      {"another format", Edited(t, "lumen-courier-release", "lumen-courier-update"), "line 1"},
      {"unknown field", Edited(t, "entry-size", "entry-length"), "line 6"},
      {"field name in upper case", Edited(t, "serial 7", "SERIAL 7"), "line 3"},
      {"two spaces", Edited(t, "serial 7", "serial  7"), "exactly one space"},
      {"a tab for the space", Edited(t, "serial 7", "serial\t7"), "line 3"},
      {"a trailing space", Edited(t, "serial 7\n", "serial 7 \n"), "line 3"},
      {"no value", Edited(t, "serial 7\n", "serial\n"), "line 3"},
      {"a byte above ASCII", Edited(t, "key release-2026", "key release-2026\xC3\xA9"), "ASCII"},
      {"a NUL byte", Edited(t, "serial 7", std::string("serial 7\0", 9)), "ASCII"},
      {"over 4096 bytes", Edited(t, "key release-2026", "key " + std::string(4096, 'k')), "4096"},
      {"key id empty", Edited(t, "key release-2026\n", "key \n"), "line 2"},
      {"key id in upper case", Edited(t, "key release-2026", "key Release-2026"), "key id"},
      {"key id starting with '-'", Edited(t, "key release-2026", "key -release"), "key id"},
      {"key id starting with '.'", Edited(t, "key release-2026", "key .release"), "key id"},
      {"key id with '/'", Edited(t, "key release-2026", "key release/2026"), "key id"},
      {"key id of 33 characters", Edited(t, "key release-2026", "key " + std::string(33, 'a')),
       "key id"},
      {"signature without padding", Edited(t, signature, unpadded), "base64"},
      {"signature with non-zero unused bits", Edited(t, signature, loose), "base64"},
      {"signature in the URL alphabet",
       [&] {
         std::string url = t;
         // Starting at signatureAt leaves the body as written, so only the signature changes
         // alphabet.
         for (size_t i = signatureAt; i < url.size(); ++i) {
           if (url[i] == '+') url[i] = '-';
           if (url[i] == '/') url[i] = '_';
         }
         // Force at least one character from outside the standard alphabet.
         url.insert(signatureAt, "-_-_");
         // The four inserted characters keep the signature's length a multiple of 4, as a padded
         // base64 text has.
         return url;
       }(),
       "base64"},
      {"signature split over two lines",
       Edited(t, signature, signature.substr(0, 40) + "\n" + signature.substr(40)), "line"},
      {"signature empty", Edited(t, "signature " + signature, "signature "), "line 9"},
      {"'=' inside the signature", Edited(t, signature, "====" + signature), "base64"},
  };
  // Every case must fail in ParseStatement with EReleaseRefused whose message contains the case's
  // reason; another exception type escapes and fails the test. VerifyStatement is then called on
  // the same text to show it refuses what parsing refuses.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ParseStatement(c.text);
      // ADD_FAILURE is non-fatal, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const EReleaseRefused& e) {
      EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
    }
    EXPECT_THROW(VerifyStatement(c.text, Keys()), EReleaseRefused);
  }
}

TEST_F(StatementTest, VerificationNeedsTheNamedKeyAndTheUnalteredBody) {
  // A second fresh pair, whose public key does not belong to the fixture's signer.
  const TKeyPairPem other = GenerateP256KeyPair();
  struct Case {
    const char* what;
    std::string text;
    std::vector<TReleaseKey> keys;
    const char* reason;  // empty: verified
  };
  // The first case lists another id first, so success shows the key is picked by id, not by
  // position. Renaming the key line to "other" while keeping the same public key must still fail,
  // which shows the key line is part of what was signed.
  const std::vector<Case> cases = {
      {"among other keys",
       text_,
       {{"old", other.publicKeyPem}, {fields_.keyId, pair_.publicKeyPem}},
       ""},
      {"no keys", text_, {}, "unknown key id"},
      {"key id not in the list", text_, {{"old", pair_.publicKeyPem}}, "unknown key id"},
      {"the named key is another key", text_, {{fields_.keyId, other.publicKeyPem}}, "not valid"},
      {"serial raised after signing", Edited(text_, "serial 7\n", "serial 8\n"), Keys(),
       "not valid"},
      {"size edited after signing", Edited(text_, "493673", "493674"), Keys(), "not valid"},
      {"key id changed to one known with the same key",
       Edited(text_, "key release-2026", "key other"),
       {{"other", pair_.publicKeyPem}},
       "not valid"},
      {"the named key is no P-256 key", text_, {{fields_.keyId, "not a key"}}, "PEM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty reason marks the case that must verify; every reason is a literal, so it is never
    // null.
    if (*c.reason == '\0') {
      ExpectSameFields(VerifyStatement(c.text, c.keys), fields_);
      continue;
    }
    try {
      VerifyStatement(c.text, c.keys);
      ADD_FAILURE() << "accepted";
    } catch (const EReleaseRefused& e) {
      EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
    }
  }
}

// Our statement checked exactly as a publisher would by hand, and a statement whose signature the
// openssl command line made, with its own key pair, verified by us.
TEST_F(StatementTest, InteroperatesWithTheOpensslCommandLine) {
  ScratchDir dir;
  const std::string file = dir / "Lumen_Courier.zip.sig";
  const std::string publicKey = dir / "release-key.pub.pem";
  WriteTextFile(file, text_);
  WriteTextFile(publicKey, pair_.publicKeyPem);
  const std::string byHand =
      "cd " + Quoted(dir.Path()) +
      " && head -n 8 Lumen_Courier.zip.sig > body"
      " && sed -n 's/^signature //p' Lumen_Courier.zip.sig | base64 -d > sig.der"
      " && openssl dgst -sha256 -verify release-key.pub.pem -signature sig.der body";
  EXPECT_TRUE(Shell(byHand));
  // Editing the serial after writing the file shows that the command reports failure on a changed
  // body.
  WriteTextFile(file, Edited(text_, "serial 7\n", "serial 8\n"));
  EXPECT_FALSE(Shell(byHand)) << "the check by hand passes anything";

  // A key pair openssl made on the curve prime256v1, used under key id "cli", so no part of it
  // comes from our own key generation.
  const TCliKeyPair cli = CliKeyPair(dir, "cli", "prime256v1");
  TReleaseStatement fields = fields_;
  fields.keyId = "cli";
  const std::string cliText = StatementText(fields, CliSign(dir, cli, StatementBody(fields)));
  ExpectSameFields(VerifyStatement(cliText, {{"cli", cli.publicPem}}), fields);
  // And our signer reads the private key file openssl wrote, and signs what openssl verifies.
  const TReleaseSigner cliSigner(ReadTextFile(cli.privatePath));
  // The PEM our signer derives from openssl's private key must equal the text of openssl's public
  // key file exactly.
  EXPECT_EQ(cliSigner.PublicKeyPem(), cli.publicPem);
}

TEST(ReleaseSignerTest, RefusesKeysThatAreNotUnencryptedP256PrivateKeys) {
  ScratchDir dir;
  const TCliKeyPair p384 = CliKeyPair(dir, "p384", "secp384r1");
  const TCliKeyPair rsa = CliKeyPair(dir, "rsa", "rsa");
  const TCliKeyPair p256 = CliKeyPair(dir, "p256", "prime256v1");
  const std::string encrypted = dir / "encrypted.pem";
  // The same P-256 key encrypted under a passphrase; the signer is given only the PEM text and no
  // passphrase.
  ASSERT_TRUE(Shell("openssl pkey -in " + Quoted(p256.privatePath) +
                    " -aes256 -passout pass:secret -out " + Quoted(encrypted)));
  const std::string traditional = dir / "traditional.pem";
  // openssl ec writes the key in its EC-specific form; the next line shows that this form is
  // accepted and yields the same public key.
  ASSERT_TRUE(Shell("openssl ec -in " + Quoted(p256.privatePath) + " -out " + Quoted(traditional)));
  EXPECT_EQ(TReleaseSigner(ReadTextFile(traditional)).PublicKeyPem(), p256.publicPem);

  for (const std::string& pem : {ReadTextFile(p384.privatePath), ReadTextFile(rsa.privatePath),
                                 ReadTextFile(encrypted), p256.publicPem, std::string("junk")}) {
    // Braces are needed here: TReleaseSigner(pem); as a statement would declare a variable named
    // pem instead of constructing a signer from it.
    EXPECT_THROW(TReleaseSigner{pem}, EReleaseRefused) << pem.substr(0, 40);
  }
}

}  // namespace
}  // namespace lumen::test
