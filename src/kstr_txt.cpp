// SPDX-License-Identifier: Apache-2.0
// The screen images and the account display: everything here draws on the
// screen model through direct cell writes; nothing moves the cursor.
#include "kstr_txt.h"

#include "platform/screen.h"

static_assert(kScreenImageSize == platform::kScreenImageBytes);

namespace {

const ScreenImage* ImageOf(uint8_t ScreenNumber) {
  switch (ScreenNumber) {
    case kMainScreen:
      return &MAINSCREEN;
    case kHelpScreen:
      return &HELPSCREEN;
    case kConfigScreen:
      return &CONFIGSCREEN;
    case kMiscScreen:
      return &MISCSCREEN;
    case kErrorScreen:
      return &ERRORSCREEN;
    default:
      return nullptr;
  }
}

}  // namespace

void DisplayScreen(uint8_t ScreenNumber) {
  platform::Display& d = platform::display();
  d.Clear();
  if (const ScreenImage* image = ImageOf(ScreenNumber)) d.LoadImage(*image);
}
