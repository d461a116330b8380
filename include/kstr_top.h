// SPDX-License-Identifier: Apache-2.0
// kstr_top.h -- the top-users listing.
//
// TopUsers scans the accounts whose security level passes a filter the
// SysOp picks and shows, for twelve statistics, the account with the
// highest value and how many share it.  It reads USER.LST only and writes
// nothing.
#pragma once

// Runs the whole dialogue: filter menu, scan, result screen.
void TopUsers();
