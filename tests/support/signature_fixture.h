// A signed release served by a script, and a folder that trusts a vendor's
// key: the fixture the signature tests share.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/release.h"
#include "support/script_server.h"
#include "support/signed_release.h"
#include "support/temp_dir.h"
#include "upgrade/crypto/encoding.h"
#include "upgrade/run/quorvane_upgrade.h"
#include "upgrade/signed/sequence_file.h"
#include "upgrade/signed/signature.h"

namespace qv::signature_fixture {

using test::CheckReply;
using test::EntryLine;
using test::FileReply;
using test::ReadAll;
using test::RequestFrame;
using test::RunFromOtherThread;
using test::ScriptConn;
using test::ScriptServer;

using test::KeyPair;

inline std::string EnvelopeReply(const std::string& envelope) {
  return test::BlockReply(0, envelope);
}

using test::Files;

inline Files SampleFiles() { return {{"a.dll", "new a"}, {"sub\\b.dat", std::string(40000, 'b')}}; }

// A vendor's release: files, their manifest and its signed envelope.
struct SignedRelease {
  Files files;
  std::string manifest;
  SignatureEnvelope envelope;

  SignedRelease(const KeyPair& key, uint64_t sequence, const std::string& product = "Demo",
                int64_t validSeconds = 3600, Files listed = SampleFiles()) {
    files = std::move(listed);
    manifest = "0|2.0";
    for (const auto& [name, content] : files) {
      manifest += "\r\n" + EntryLine(name, content);
      envelope.Hashes.push_back(HashBytes(content));
    }
    envelope.Sequence = sequence;
    envelope.Expiry = static_cast<uint64_t>(std::time(nullptr) + validSeconds);
    envelope.Product = product;
    SignEnvelope(envelope, manifest, key.sec);
  }
  std::string Envelope() const { return SerializeEnvelope(envelope); }
  // What a folder records once it has accepted this release.
  std::string Record() const {
    const FileHash h = ReleaseHash(envelope, manifest);
    return std::to_string(envelope.Sequence) + "\r\n" + ToHex(h.data(), h.size()) + "\r\n";
  }
};

// Serves manifest, envelope reply and files as given.
inline ScriptServer::Handler Serve(std::string manifest, std::string signatureReply,
                                   std::map<std::string, std::string> bodies) {
  return [=](ScriptConn& conn) {
    uint8_t cmd;
    std::string text;
    while (conn.ReadRequest(cmd, text)) {
      if (cmd == 0) conn.Send(CheckReply(0, manifest));
      if (cmd == 2) {
        if (signatureReply == "<close>") return;
        if (signatureReply == "<silent>") {
          conn.WaitForClose();
          return;
        }
        conn.Send(signatureReply);
      }
      if (cmd == 1) conn.Send(FileReply(bodies.at(text)));
      if (cmd == cmdExtensions) return;  // as a server that knows no extension
    }
  };
}

inline ScriptServer::Handler Serve(const SignedRelease& r) {
  std::map<std::string, std::string> bodies(r.files.begin(), r.files.end());
  return Serve(r.manifest, EnvelopeReply(r.Envelope()), bodies);
}

class SignatureTest : public ::testing::Test {
 protected:
  void Trust(const std::vector<PublicKey>& keys, const std::string& product = "Demo") {
    dir.Write(kKeyFileName, FormatTrustAnchor({product, keys}));
  }
  std::unique_ptr<TQuorvaneUpgrade> Upgrader(const ScriptServer& server) {
    auto u = std::make_unique<TQuorvaneUpgrade>("127.0.0.1", server.Port(), dir.Path());
    u->ReadTimeout = 30;
    u->DeltaUpdates = false;  // what a signed folder adds by default is tested on its own
    return u;
  }
  // Checks; "" when the release was accepted, else ErrorText.
  std::string Check(const ScriptServer& server) {
    auto u = Upgrader(server);
    return u->CheckForUpdates() ? "" : u->ErrorText;
  }
  std::string SequenceFile() const { return ReadAll(dir.Path() + kSequenceFileName); }

  test::TempDir dir;
  KeyPair vendor;
};

}  // namespace qv::signature_fixture
