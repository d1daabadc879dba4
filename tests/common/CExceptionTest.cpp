// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CException.h"

#include <gtest/gtest.h>

namespace {

using Selvane::CException;

TEST(CExceptionTest, NamesWhereItWasRaisedWithoutABlank) {
  const CException error("Unknown macro: foo", "updatemanager/src/scanner/Scanner", 180);
  EXPECT_STREQ(error.what(), "Unknown macro: foo(updatemanager/src/scanner/Scanner:180)");
}

TEST(CExceptionTest, CopiesKeepTheTextAndCatchAsStdException) {
  try {
    const CException original("bad", "file.cpp", 7);
    CException copy(original);
    throw copy;
  } catch (const std::exception& caught) {
    EXPECT_STREQ(caught.what(), "bad(file.cpp:7)");
  }
}

}  // namespace
