// The Linux device facts: hardware addresses as the kernel lists them under /sys.
#include <gtest/gtest.h>

#include <fstream>

#include "kestrel/native/device_facts.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;

// Accepts six two-digit hex groups split by colons or dashes, in either case, ignoring a trailing
// newline; a wrong group count, a non-hex digit, no separators or a one-digit group gives nullopt.
TEST(DeviceFacts, ParseHardwareAddress) {
  EXPECT_EQ(parse_hardware_address("00:11:22:33:44:55\n"), 0x001122334455ULL);
  EXPECT_EQ(parse_hardware_address("AA-bb-CC-dd-EE-ff"), 0xAABBCCDDEEFFULL);
  for (const char* bad : {"", "00:11:22:33:44", "00:11:22:33:44:55:66", "0g:11:22:33:44:55",
                          "00112233445566", "00:11:22:33:44:5"}) {
    EXPECT_EQ(parse_hardware_address(bad), std::nullopt) << bad;
  }
}

// A missing folder or only all-zero addresses give nothing; a locally administered address counts
// only until a universal one exists, and among universal ones the first interface by name wins,
// eth0 before wlan0, with unparsable files skipped.
TEST(DeviceFacts, NodeIdFromSysfsPrefersBurntInAddresses) {
  test::TempDir tmp;
  auto iface = [&](const char* name, const char* address) {
    fs::create_directories(tmp / name);
    std::ofstream(tmp / name / "address") << address << "\n";
  };
  EXPECT_EQ(node_id_from_sysfs(tmp / "missing"), std::nullopt);
  iface("lo", "00:00:00:00:00:00");
  iface("dummy0", "00:00:00:00:00:00");
  EXPECT_EQ(node_id_from_sysfs(tmp.path()), std::nullopt);
  iface("docker0", "02:42:ac:11:00:02");  // locally administered
  EXPECT_EQ(node_id_from_sysfs(tmp.path()), 0x0242AC110002ULL);
  iface("wlan0", "3c:22:fb:01:02:03");
  iface("eth0", "00:11:22:33:44:55");
  iface("bad0", "not an address");
  EXPECT_EQ(node_id_from_sysfs(tmp.path()), 0x001122334455ULL) << "first universal one by name";
}

}  // namespace
}  // namespace kestrel
