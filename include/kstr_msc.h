// kstr_msc.h -- messaging and the duplicate comparison.
#pragma once

// ---- Duplicate comparison (kstr_msc_compare.cpp) ----------------------------

// Compares the real names, streets, voice and data phones of every pair of
// accounts in a range the SysOp picks, reports each equal field to a text
// file (KSTR2.DUP in the G-files folder by default) and offers to show it.
// Reads USER.LST shared and writes no BBS file.
void Compare();
