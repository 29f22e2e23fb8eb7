// The vendor's secret signing key, kept offline with the product name its
// releases carry.
#pragma once

#include <string>

#include "upgrade/signed/signature.h"

namespace qv::server {

struct VendorKey {
  std::string product;
  SecretKey secret{};
  PublicKey PublicHalf() const;
};

/// Makes a new key for product, writes it to path (mode 0600; never over an
/// existing file) and the key file to ship, UpgradeKey.pub, beside it (never
/// over an existing one either). Raises PublishError saying what failed.
VendorKey CreateVendorKey(const std::string& path, const std::string& product);
/// Raises PublishError when path holds no vendor key.
VendorKey LoadVendorKey(const std::string& path);

}  // namespace qv::server
