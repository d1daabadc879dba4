// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReleaseSigner.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Catalogue.h"
#include "TempDir.h"
#include "TestBytes.h"

using Selvane::Test::readWholeFile;
using Selvane::Test::TempDir;
using Selvane::Test::TestBytes;
using Selvane::Tools::Catalogue;
using Selvane::Tools::ReleaseSigner;
using Selvane::UpdateManager::ReleaseSignature;
namespace pt = boost::property_tree;

namespace {

const std::string program = UPDATER_BINARY_DIR "/bin/resources-server";

pt::ptree parse(const std::string& text) {
  std::istringstream in(text);
  pt::ptree tree;
  pt::read_json(in, tree);
  return tree;
}

// The program's standard output and exit status (paths are the test's own).
std::pair<std::string, int> run(const std::string& arguments) {
  std::FILE* pipe = ::popen((program + " " + arguments + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen");
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = ::pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// An RSA key in PKCS#8 PEM: a private key of the wrong type.
void writeRsaKey(const std::string& path) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  ASSERT_NE(key, nullptr);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  PEM_write_PKCS8PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
  EVP_PKEY_free(key);
}

class ReleaseSignerTest : public ::testing::Test {
 protected:
  TempDir dir{"signer"};
};

TEST_F(ReleaseSignerTest, GeneratesAKeyOnlyItsOwnerReadsAndNeverOverwritesOne) {
  const std::string pem = dir.file("maker.pem");
  const std::string line = ReleaseSigner::generate(pem);
  EXPECT_NO_THROW(ReleaseSignature({line}));
  struct stat info {};
  ASSERT_EQ(::stat(pem.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(readWholeFile(pem).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(ReleaseSigner(pem).publicKeyLine(), line);

  const std::string before = readWholeFile(pem);
  EXPECT_THROW(ReleaseSigner::generate(pem), std::runtime_error);
  EXPECT_EQ(readWholeFile(pem), before);
  // A dangling link where the key goes is not followed.
  std::filesystem::create_symlink(dir.file("elsewhere.pem"), dir.file("link.pem"));
  EXPECT_THROW(ReleaseSigner::generate(dir.file("link.pem")), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere.pem")));
}

TEST_F(ReleaseSignerTest, RefusesKeysThatAreNotEd25519PrivateKeys) {
  writeRsaKey(dir.file("rsa.pem"));
  const std::string maker = dir.file("maker.pem");
  const std::string line = ReleaseSigner::generate(maker);
  // The public half alone, as a PEM.
  const std::string publicPem =
      dir.write("public.pem", "-----BEGIN PUBLIC KEY-----\n" + line + "\n-----END PUBLIC KEY-----\n");
  for (const std::string& path : {dir.file("rsa.pem"), dir.file("missing.pem"), dir.write("garbage.pem", "garbage"),
                                  publicPem, dir.path()}) {
    try {
      ReleaseSigner signer(path);
      ADD_FAILURE() << path << " was taken";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
}

// What publish signs verifies with the public line keygen printed, for the
// installer and each component, over the fields the entry gives.
TEST_F(ReleaseSignerTest, PublishSignsEachFileAndTheUpdatersVerifierAgrees) {
  const std::string pem = dir.file("maker.pem");
  const ReleaseSignature verifier({ReleaseSigner::generate(pem)});
  const ReleaseSigner signer(pem);
  Catalogue catalogue(dir.file("root"));
  Catalogue::Publication p;
  p.sku = "ABC";
  p.version = "2.5";
  p.platform = "windows";
  p.baseUrl = "http://127.0.0.1:8080";
  p.installer = dir.write("in/setup.exe", "installer bytes");
  p.components = {{"data", dir.write("in/data.zip", "component bytes")}};
  p.signer = &signer;
  const pt::ptree entry = parse(readWholeFile(catalogue.publish(p)));

  ReleaseSignature::Release release{"soft", "ABC", "windows", "2.5", "", entry.get<std::uint64_t>("size"),
                                    entry.get<std::string>("sha256"), entry.get<std::string>("signature")};
  // The release's signature covers its components (version 2 of the text).
  release.components = {{"data", 15, TestBytes::sha256Hex("component bytes")}};
  EXPECT_EQ(release.sha256, TestBytes::sha256Hex("installer bytes"));
  ReleaseSignature::Format format = ReleaseSignature::Format::Version1;
  EXPECT_EQ(verifier.check(release, &format), ReleaseSignature::Result::Good);
  EXPECT_EQ(format, ReleaseSignature::Format::Version2);
  release.components.clear();
  EXPECT_EQ(verifier.check(release), ReleaseSignature::Result::NoKeyVerifies);
  const pt::ptree& component = entry.get_child("components").front().second;
  ReleaseSignature::Release part{"soft", "ABC", "windows", "2.5", "data", component.get<std::uint64_t>("size"),
                                 component.get<std::string>("sha256"), component.get<std::string>("signature")};
  EXPECT_EQ(part.sha256, TestBytes::sha256Hex("component bytes"));
  EXPECT_EQ(verifier.check(part), ReleaseSignature::Result::Good);
  // Signed as a component, it does not pass for the installer.
  part.kind.clear();
  EXPECT_EQ(verifier.check(part), ReleaseSignature::Result::NoKeyVerifies);

  // Published again unsigned, the entry does not keep the old signature.
  p.signer = nullptr;
  const pt::ptree unsigned_ = parse(readWholeFile(catalogue.publish(p)));
  EXPECT_FALSE(unsigned_.get_optional<std::string>("sha256"));
  EXPECT_FALSE(unsigned_.get_optional<std::string>("signature"));
}

TEST_F(ReleaseSignerTest, ProgramPrintsTheKeyLineAndPublishesNothingWithABadKey) {
  const std::string pem = dir.file("k.pem");
  const auto [printed, status] = run("keygen --out " + pem);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(printed.size(), 45u) << printed;  // 44 characters and the line break
  EXPECT_EQ(printed.substr(0, 44), ReleaseSigner(pem).publicKeyLine());
  EXPECT_EQ(run("keygen --out " + pem).second, 1);

  const std::string setup = dir.write("setup.exe", "x");
  writeRsaKey(dir.file("rsa.pem"));
  const std::string publish =
      "publish --root " + dir.file("root") + " --sku A --version 1.0 --base-url http://h " + setup + " --signing-key ";
  EXPECT_EQ(run(publish + dir.file("rsa.pem")).second, 1);
  EXPECT_EQ(run(publish + dir.file("none.pem")).second, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("root")));
  EXPECT_EQ(run(publish + pem).second, 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file("root/resources/soft/windows/A.json")));
}

}  // namespace
