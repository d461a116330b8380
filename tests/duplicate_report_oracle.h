// SPDX-License-Identifier: Apache-2.0
// duplicate_report_oracle.h -- the duplicate report as a plain comparison of
// every pair of accounts gives it: the reference the comparison's report
// must equal, byte for byte, in the tests and the benchmark alike.
#pragma once

#include <span>
#include <string>

#include "checked_format.h"
#include "kstr_ldb.h"
#include "kstr_mne.h"
#include "kstr_rw.h"
#include "kstr_wwv.h"
#include "records.h"

namespace kst_test {

// The report of comparing the accounts `first` to `last`, every pair in
// turn with both of its records got afresh by `read(number, UserRec&)`, with
// the catalogue that is open.
template <class Read>
std::string PairwiseDuplicateReport(int first, int last, Read&& read) {
  using kst::CheckedFormat;
  const auto t = [](int n) { return std::string(CatalogueText(n)); };
  // Built in steps: g++ 12's optimiser sees a false overlap in "\n" + text.
  std::string out = "\n";
  out += CenterText(TimeText(t(401)));
  out += "\n";
  out += CenterText(t(402));
  out += "\n\n";
  unsigned counts[4] = {0, 0, 0, 0};
  const int labels[4] = {406, 408, 409, 410};
  UserRec x{};
  UserRec y{};
  for (int a = first; a <= last; ++a) {
    for (int b = a + 1; b <= last; ++b) {
      read(a, x);
      read(b, y);
      const std::string fx[4] = {GetText(x.realname), GetText(x.street), GetText(x.phone), GetText(x.dataphone)};
      const std::string fy[4] = {GetText(y.realname), GetText(y.street), GetText(y.phone), GetText(y.dataphone)};
      for (int f = 0; f < 4; ++f) {
        if (fx[f] != fy[f]) continue;
        ++counts[f];
        out += CheckedFormat(t(407), t(labels[f]), fx[f], a, (x.inact & kInactDeleted) ? "* " : " ", fy[f], b,
                             (y.inact & kInactDeleted) ? "* " : " ");
      }
    }
  }
  for (int f = 0; f < 4; ++f) out += CheckedFormat(t(412 + f), counts[f]);
  out += t(416);
  out += CheckedFormat(t(417), counts[0] + counts[1] + counts[2] + counts[3]);
  return out;
}

// The same for the accounts `first` to `first` + size - 1, given in that
// order.
inline std::string PairwiseDuplicateReport(std::span<const UserRec> accounts, int first) {
  return PairwiseDuplicateReport(first, first + static_cast<int>(accounts.size()) - 1,
                                 [&](int n, UserRec& u) { u = accounts[static_cast<std::size_t>(n - first)]; });
}

}  // namespace kst_test
