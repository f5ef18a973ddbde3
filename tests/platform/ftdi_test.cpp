/*
 * Checks the FTDI-style device calls against converters supplied through InstallConverterLister
 * instead of real hardware, and checks the parsers for Windows device-registry names. Each listing
 * test installs a lister, then calls FT_ListDevices, which fills caller-owned description buffers
 * and stores the listing. FT_Open then picks a device by its index in that stored listing, and
 * FT_GetComPortNumber turns the device's path into a port number. ClearPortPaths runs first in the
 * tests that read port numbers, so numbers given out by earlier tests do not carry over.
 */
#include "platform/ftdi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/serial.h"

namespace rl {
namespace {

// With these flags, FT_ListDevices takes an array of buffer pointers and writes one description
// per buffer.
constexpr unsigned long kListByDescription = FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION;

// Serial devices as each system's lister names them, and the device a port number stands for.
#ifdef _WIN32
const std::string kUsb0 = "COM10", kUsb3 = "COM3", kUsb9 = "COM9";
// On Windows the device name is the port number itself, so kUsb0 is COM10 and no real COM0 is
// needed.
std::string DeviceOfPort(long port) { return "COM" + std::to_string(port); }
#else
const std::string kUsb0 = "/dev/ttyUSB0", kUsb3 = "/dev/ttyUSB3", kUsb9 = "/dev/ttyUSB9";
// PortPath turns the number back into a path, so comparing the result with kUsb3 checks that both
// directions agree.
std::string DeviceOfPort(long port) { return PortPath(static_cast<int>(port)); }
#endif

// An empty path stands for a converter without a serial port, which FT_GetComPortNumber reports as
// -1.
Converter Device(std::string description, std::string path = "") {
  Converter c;
  c.description = std::move(description);
  c.devicePath = std::move(path);
  return c;
}

// The discovery's own arrangement: ten 64-byte buffers behind ten pointers and a null pointer,
// with one more buffer beyond the null pointer that must never be written.
struct DeviceList {
  // Every byte starts as 'X', so any byte the listing writes can be told from one it left alone.
  DeviceList() {
    for (auto& b : buffers) b.fill('X');
    for (std::size_t i = 0; i < 10; ++i) pointers[i] = buffers[i].data();
    pointers[10] = nullptr;
    // The buffer behind the null pointer is still reachable, so a write past the null shows up in
    // buffers[10].
    pointers[11] = buffers[10].data();
  }
  std::string Text(std::size_t i) const { return buffers[i].data(); }
  std::array<std::array<char, kFtDescriptionSize>, 11> buffers{};
  std::array<char*, 12> pointers{};
};

// Twelve devices but only ten buffers: the count still says 12 and only the first ten buffers are
// written.
TEST(FtdiListing, DescriptionsAreCutToTheBufferAndOnlyTheGivenBuffersWritten) {
  std::vector<Converter> devices;
  const std::string longName(100, 'L');
  devices.push_back(Device(longName));
  for (int i = 1; i < 12; ++i) devices.push_back(Device("R.L 4093 #" + std::to_string(i)));
  InstallConverterLister(std::make_shared<InjectedLister>(devices));

  DeviceList list;
  std::uint32_t count = 0;
  ASSERT_EQ(FT_ListDevices(list.pointers.data(), &count, kListByDescription), FT_OK);
  EXPECT_EQ(count, 12u);  // every attached device is counted
  // The 100-character name is cut to 63 characters plus a NUL, which fills the 64-byte buffer.
  EXPECT_EQ(list.Text(0), longName.substr(0, 63));
  EXPECT_EQ(list.buffers[0][63], '\0');
  EXPECT_EQ(list.Text(9), "R.L 4093 #9");
  // "R.L 4093 #9" has 11 characters, so its NUL sits at index 11 and index 12 must keep its 'X'.
  EXPECT_EQ(list.buffers[9][12], 'X');  // nothing written past the text's NUL
  for (char c : list.buffers[10]) ASSERT_EQ(c, 'X');
}

TEST(FtdiListing, NoDeviceGivesACountOfZero) {
  InstallConverterLister(std::make_shared<InjectedLister>(std::vector<Converter>{}));
  DeviceList list;
  // The count starts at 99 to show that an empty listing actually writes 0.
  std::uint32_t count = 99;
  EXPECT_EQ(FT_ListDevices(list.pointers.data(), &count, kListByDescription), FT_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list.buffers[0][0], 'X');
  EXPECT_EQ(FT_ListDevices(nullptr, &count, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(FT_ListDevices(list.pointers.data(), nullptr, kListByDescription),
            FT_INVALID_PARAMETER);
}

TEST(FtdiListing, ComPortNumbersComeFromTheDevicePaths) {
  ClearPortPaths();
  InstallConverterLister(std::make_shared<InjectedLister>(std::vector<Converter>{
      Device("USB <-> Serial"), Device("R.L 4093", kUsb3), Device("R.L 4093 bis", kUsb3)}));
  DeviceList list;
  std::uint32_t count = 0;
  ASSERT_EQ(FT_ListDevices(list.pointers.data(), &count, kListByDescription), FT_OK);

  FT_HANDLE h = nullptr;
  long port = 0;
  ASSERT_EQ(FT_Open(0, &h), FT_OK);
  EXPECT_EQ(FT_GetComPortNumber(h, &port), FT_OK);
  EXPECT_EQ(port, -1);  // a converter without a serial port
  EXPECT_EQ(FT_Close(h), FT_OK);

  ASSERT_EQ(FT_Open(1, &h), FT_OK);
  EXPECT_EQ(FT_GetComPortNumber(h, &port), FT_OK);
  EXPECT_GT(port, 0);
  EXPECT_EQ(DeviceOfPort(port), kUsb3);
  EXPECT_EQ(FT_Close(h), FT_OK);

  long again = 0;
  ASSERT_EQ(FT_Open(2, &h), FT_OK);
  EXPECT_EQ(FT_GetComPortNumber(h, &again), FT_OK);
  EXPECT_EQ(again, port);
  EXPECT_EQ(FT_Close(h), FT_OK);

  // A handle that is already closed is refused, and indexes 3 and -1 fall outside the three listed
  // devices.
  EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_GetComPortNumber(h, &port), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_Open(3, &h), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(FT_Open(-1, &h), FT_DEVICE_NOT_FOUND);
}

// A converter plugged in between the listing and the opening does not shift the indexes.
class ChangingLister : public ConverterLister {
 public:
  // Any relisting would put "other" at index 0, so opening index 0 would reach kUsb9 instead of
  // kUsb0.
  std::vector<Converter> List() override {
    ++calls;
    if (calls == 1) return {Device("R.L 4093", kUsb0)};
    return {Device("other", kUsb9), Device("R.L 4093", kUsb0)};
  }
  int calls = 0;
};

TEST(FtdiListing, OpenWorksOnTheLastListing) {
  ClearPortPaths();
  auto lister = std::make_shared<ChangingLister>();
  InstallConverterLister(lister);
  DeviceList list;
  std::uint32_t count = 0;
  ASSERT_EQ(FT_ListDevices(list.pointers.data(), &count, kListByDescription), FT_OK);
  ASSERT_EQ(count, 1u);
  FT_HANDLE h = nullptr;
  long port = 0;
  ASSERT_EQ(FT_Open(0, &h), FT_OK);
  ASSERT_EQ(FT_GetComPortNumber(h, &port), FT_OK);
  EXPECT_EQ(DeviceOfPort(port), kUsb0);
  FT_Close(h);
  // The single call shows that FT_Open used the stored listing instead of asking the lister again.
  EXPECT_EQ(lister->calls, 1);
}

// Names as Windows' device registry gives them, recorded on PCs with converters of the maker (a
// single-port chip, a two-port chip's interfaces, and the port device of the maker's driver).
TEST(DeviceRegistryNames, HardwareAndInstanceIds) {
  const struct {
    const char* id;
    bool usb;
    int vendor, product;
    const char* serial;
  } kIds[] = {
      {"USB\\VID_0403&PID_6001&REV_0600", true, 0x0403, 0x6001, ""},
      {"USB\\VID_0403&PID_6001", true, 0x0403, 0x6001, ""},
      {"USB\\VID_0403&PID_6010&REV_0700&MI_01", true, 0x0403, 0x6010, ""},
      {"usb\\vid_0403&pid_6015", true, 0x0403, 0x6015, ""},
      {"USB\\VID_0403&PID_6001\\A50285BI", true, 0x0403, 0x6001, "A50285BI"},
      {"USB\\VID_0403&PID_6010&MI_00\\6&2B3C7A1&0&0000", true, 0x0403, 0x6010, ""},
      {"USB\\VID_067B&PID_2303\\5&1F0A3B&0&2", true, 0x067B, 0x2303, ""},
      {"FTDIBUS\\COMPORT&VID_0403&PID_6001", false, 0, 0, ""},
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", false, 0, 0, ""},
      {"USB\\VID_04G3&PID_6001", false, 0, 0, ""},
      {"USB\\VID_040", false, 0, 0, ""},
      {"USB\\VID_04031&PID_6001", false, 0, 0, ""},
      {"USB\\VID_0403&PID_60", false, 0, 0, ""},
      {"", false, 0, 0, ""},
  };
  // The cases show that the VID and PID must each be exactly four hex digits, that letter case is
  // ignored, and that a trailing instance segment containing '&' gives no serial number.
  for (const auto& c : kIds) {
    SCOPED_TRACE(c.id);
    const auto parsed = ParseUsbHardwareId(c.id);
    ASSERT_EQ(parsed.has_value(), c.usb);
    if (!parsed) continue;
    EXPECT_EQ(parsed->vendorId, c.vendor);
    EXPECT_EQ(parsed->productId, c.product);
    EXPECT_EQ(parsed->serialNumber, c.serial);
  }
}

TEST(DeviceRegistryNames, PortNames) {
  const struct {
    const char* name;
    int port;
  } kNames[] = {
      {"COM1", 1},    {"COM10", 10}, {"com255", 255}, {"\\\\.\\COM3", 3},
      {"COM256", -1}, {"COM0", -1},  {"COM01", -1},   {"COM", -1},
      {"COM3 ", -1},  {"LPT1", -1},  {"COMX1", -1},   {"", -1},
  };
  // Only numbers 1 to 255 without a leading zero or trailing characters count; the "\\.\" prefix
  // is accepted.
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseComPortName(c.name), c.port);
  }
}

}  // namespace
}  // namespace rl
