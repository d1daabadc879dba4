// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScopedEnv.h"

#include <cstdlib>

namespace Selvane::Test {

namespace {

void putEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The C runtime's environment; an empty value removes the variable.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  putEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { putEnv(name_, old_); }

}  // namespace Selvane::Test
