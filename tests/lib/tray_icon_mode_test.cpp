/*
 * Pins how TrayIconMode is parsed from wire text. Only the exact lowercase words map to their
 * modes; any other text gives Default, including case or space variants, a prefix and the empty
 * string. Each mode's wire text parses back to that mode, and the enum's integer values are fixed
 * at 0, 1 and 2.
 */
#include "lib/tray_icon_mode.h"

#include <gtest/gtest.h>

namespace vokara {
namespace {

TEST(TrayIconMode, WireTextsMapExactlyAndEverythingElseIsDefault)
{
    const std::pair<const char*, TrayIconMode> cases[] = {
        {"voice", TrayIconMode::Voice},   {"muted", TrayIconMode::Muted},   {"default", TrayIconMode::Default},
        {"", TrayIconMode::Default},      {"Voice", TrayIconMode::Default}, {"MUTED", TrayIconMode::Default},
        {" voice", TrayIconMode::Default}, {"muted ", TrayIconMode::Default}, {"voic", TrayIconMode::Default},
    };
    for (const auto& [text, mode] : cases) EXPECT_EQ(tray_icon_mode_from_wire(text), mode) << '"' << text << '"';
    for (TrayIconMode mode : {TrayIconMode::Default, TrayIconMode::Voice, TrayIconMode::Muted})
        EXPECT_EQ(tray_icon_mode_from_wire(tray_icon_mode_wire_text(mode)), mode);
    EXPECT_EQ(static_cast<int>(TrayIconMode::Default), 0);
    EXPECT_EQ(static_cast<int>(TrayIconMode::Voice), 1);
    EXPECT_EQ(static_cast<int>(TrayIconMode::Muted), 2);
}

} // namespace
} // namespace vokara
