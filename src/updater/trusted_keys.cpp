// The installer signers this build trusts.
//
// The key below is a placeholder whose private half was thrown away: a build that carries only
// it accepts no installer at all. A release build lists the release signing key(s) here, each
// the 32-byte raw Ed25519 public key, printed from the key file with
//   openssl pkey -in release-key.pem -pubout -outform DER | tail -c 32 | xxd -i
// The private key stays with the release process and is never put in this repository.
#include "updater/signature.h"

namespace orvanta::updater {

const std::vector<PublicKey>& built_in_trusted_keys() {
  static const std::vector<PublicKey>& keys = *new std::vector<PublicKey>{
      PublicKey{0x1b, 0xac, 0x8e, 0xac, 0x60, 0xd1, 0x98, 0x60, 0x3d, 0xd5, 0x52, 0x92, 0x4d, 0xc2, 0xc9, 0x2b,
                0x81, 0x48, 0xed, 0xfa, 0xb5, 0xfe, 0x17, 0x36, 0x88, 0xcc, 0x52, 0x29, 0xfd, 0x6e, 0xa9, 0x63},
  };
  return keys;
}

}  // namespace orvanta::updater
