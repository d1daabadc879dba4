// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace stlutils {

// Joins the strings of [first, last) with ";" between neighbours ("1001;1002").
// Elements are anything a std::string_view can be made from. An empty range
// gives "". A reversed random-access range (last before first) throws
// std::invalid_argument before any element is read; other iterator kinds
// cannot tell, so their range must be valid.
template <typename Iterator>
std::string join(Iterator first, Iterator last) {
  using Category = typename std::iterator_traits<Iterator>::iterator_category;
  // The exact length is summed first, so the range is read twice.
  static_assert(std::is_base_of_v<std::forward_iterator_tag, Category>, "join needs forward iterators");
  if (first == last) return std::string();
  if constexpr (std::is_base_of_v<std::random_access_iterator_tag, Category>) {
    if (last - first < 0) {
      throw std::invalid_argument("stlutils::join : end must be reachable from begin");
    }
  }
  std::size_t length = 0;
  std::size_t count = 0;
  for (Iterator it = first; it != last; ++it) {
    length += std::string_view(*it).size();
    ++count;
  }
  std::string joined;
  joined.reserve(length + count - 1);
  joined.append(std::string_view(*first));
  for (Iterator it = std::next(first); it != last; ++it) {
    joined.push_back(';');
    joined.append(std::string_view(*it));
  }
  return joined;
}

}  // namespace stlutils
