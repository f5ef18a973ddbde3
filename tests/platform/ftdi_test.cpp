#include "platform/ftdi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/serial.h"

namespace rl {
namespace {

constexpr unsigned long kListByDescription = FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION;

Converter Device(std::string description, std::string path = "") {
  Converter c;
  c.description = std::move(description);
  c.devicePath = std::move(path);
  return c;
}

// The discovery's own arrangement: ten 64-byte buffers behind ten pointers and a null pointer,
// with one more buffer beyond the null pointer that must never be written.
struct DeviceList {
  DeviceList() {
    for (auto& b : buffers) b.fill('X');
    for (std::size_t i = 0; i < 10; ++i) pointers[i] = buffers[i].data();
    pointers[10] = nullptr;
    pointers[11] = buffers[10].data();
  }
  std::string Text(std::size_t i) const { return buffers[i].data(); }
  std::array<std::array<char, kFtDescriptionSize>, 11> buffers{};
  std::array<char*, 12> pointers{};
};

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
  EXPECT_EQ(list.Text(0), longName.substr(0, 63));
  EXPECT_EQ(list.buffers[0][63], '\0');
  EXPECT_EQ(list.Text(9), "R.L 4093 #9");
  EXPECT_EQ(list.buffers[9][12], 'X');  // nothing written past the text's NUL
  for (char c : list.buffers[10]) ASSERT_EQ(c, 'X');
}

TEST(FtdiListing, NoDeviceGivesACountOfZero) {
  InstallConverterLister(std::make_shared<InjectedLister>(std::vector<Converter>{}));
  DeviceList list;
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
  InstallConverterLister(std::make_shared<InjectedLister>(
      std::vector<Converter>{Device("USB <-> Serial"), Device("R.L 4093", "/dev/ttyUSB3"),
                             Device("R.L 4093 bis", "/dev/ttyUSB3")}));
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
  EXPECT_EQ(PortPath(static_cast<int>(port)), "/dev/ttyUSB3");
  EXPECT_EQ(FT_Close(h), FT_OK);

  long again = 0;
  ASSERT_EQ(FT_Open(2, &h), FT_OK);
  EXPECT_EQ(FT_GetComPortNumber(h, &again), FT_OK);
  EXPECT_EQ(again, port);
  EXPECT_EQ(FT_Close(h), FT_OK);

  EXPECT_EQ(FT_Close(h), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_GetComPortNumber(h, &port), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_Open(3, &h), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(FT_Open(-1, &h), FT_DEVICE_NOT_FOUND);
}

// A converter plugged in between the listing and the opening does not shift the indexes.
class ChangingLister : public ConverterLister {
 public:
  std::vector<Converter> List() override {
    ++calls;
    if (calls == 1) return {Device("R.L 4093", "/dev/ttyUSB0")};
    return {Device("other", "/dev/ttyUSB9"), Device("R.L 4093", "/dev/ttyUSB0")};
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
  EXPECT_EQ(PortPath(static_cast<int>(port)), "/dev/ttyUSB0");
  FT_Close(h);
  EXPECT_EQ(lister->calls, 1);
}

}  // namespace
}  // namespace rl
