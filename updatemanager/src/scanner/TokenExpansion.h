// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

#include "scanner/ScannerProduct.h"

namespace Selvane {
namespace UpdateManager {

// Tokens in a definition's texts are written in angle brackets. Every
// expansion is one left-to-right pass: the next "<", the next ">" after it;
// a known token is replaced together with its brackets and the scan goes on
// after the inserted value (which is never scanned again); an unknown token
// stays as written and the scan goes on after its ">".

// lookup(token, value) returns true and sets value for a known token (token
// without its brackets).
std::string expandTokens(const std::string& text,
                         const std::function<bool(const std::string& token, std::string& value)>& lookup);

// "<pf86>", "<pf64>", "<data>", "<user>": the 32-bit and 64-bit program
// files folders, the shared data folder and the user's profile folder
// (without a trailing separator). "<pf64>" falls back to the system drive
// followed by "Program Files". A folder that cannot be determined leaves its
// token in place. Reads the environment and the known folders.
std::string expandFolderTokens(const std::string& text);

// "<name>", "<sku>" / "<product_id>" (both the product's id), "<type>", and
// any other token X as the text of the member X of the product's
// properties when exactly one member has that name.
std::string expandProductTokens(const std::string& text, const ScannerProduct& product);

}  // namespace UpdateManager
}  // namespace Selvane
