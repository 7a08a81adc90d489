// The bridge library's interface as the program calls it: the CP2112 HID-to-SMBus
// functions, their handle type and status values. Written by us; the numbers are the
// public ones. What sits behind it is chosen at link time (real bridge, simulated
// bridge, or the test fake).
#pragma once

#include <cstdint>

typedef void* HID_SMBUS_DEVICE;
typedef int32_t HID_SMBUS_STATUS;
typedef int32_t HID_SMBUS_BOOL;  // a 32-bit boolean, as the library passes it

// Library statuses.
constexpr HID_SMBUS_STATUS HID_SMBUS_SUCCESS = 0x00;
constexpr HID_SMBUS_STATUS HID_SMBUS_DEVICE_NOT_FOUND = 0x01;
constexpr HID_SMBUS_STATUS HID_SMBUS_INVALID_HANDLE = 0x02;
constexpr HID_SMBUS_STATUS HID_SMBUS_INVALID_DEVICE_OBJECT = 0x03;
constexpr HID_SMBUS_STATUS HID_SMBUS_INVALID_PARAMETER = 0x04;
constexpr HID_SMBUS_STATUS HID_SMBUS_INVALID_REQUEST_LENGTH = 0x05;
constexpr HID_SMBUS_STATUS HID_SMBUS_READ_ERROR = 0x10;
constexpr HID_SMBUS_STATUS HID_SMBUS_WRITE_ERROR = 0x11;
constexpr HID_SMBUS_STATUS HID_SMBUS_READ_TIMED_OUT = 0x12;
constexpr HID_SMBUS_STATUS HID_SMBUS_WRITE_TIMED_OUT = 0x13;
constexpr HID_SMBUS_STATUS HID_SMBUS_DEVICE_IO_FAILED = 0x14;
constexpr HID_SMBUS_STATUS HID_SMBUS_DEVICE_ACCESS_ERROR = 0x15;
constexpr HID_SMBUS_STATUS HID_SMBUS_DEVICE_NOT_SUPPORTED = 0x16;
constexpr HID_SMBUS_STATUS HID_SMBUS_UNKNOWN_ERROR = 0xFF;

// Transfer status byte S0, and S1 for the busy and error states.
constexpr uint8_t HID_SMBUS_S0_IDLE = 0x00;
constexpr uint8_t HID_SMBUS_S0_BUSY = 0x01;
constexpr uint8_t HID_SMBUS_S0_COMPLETE = 0x02;
constexpr uint8_t HID_SMBUS_S0_ERROR = 0x03;
constexpr uint8_t HID_SMBUS_S1_BUSY_ADDRESS_ACKED = 0x00;
constexpr uint8_t HID_SMBUS_S1_BUSY_ADDRESS_NACKED = 0x01;
constexpr uint8_t HID_SMBUS_S1_BUSY_READING = 0x02;
constexpr uint8_t HID_SMBUS_S1_BUSY_WRITING = 0x03;
constexpr uint8_t HID_SMBUS_S1_ERROR_TIMEOUT_NACK = 0x00;
constexpr uint8_t HID_SMBUS_S1_ERROR_TIMEOUT_BUS_NOT_FREE = 0x01;
constexpr uint8_t HID_SMBUS_S1_ERROR_ARB_LOST = 0x02;
constexpr uint8_t HID_SMBUS_S1_ERROR_READ_INCOMPLETE = 0x03;
constexpr uint8_t HID_SMBUS_S1_ERROR_WRITE_INCOMPLETE = 0x04;
constexpr uint8_t HID_SMBUS_S1_ERROR_SUCCESS_AFTER_RETRY = 0x05;

// Limits of the interface.
constexpr uint32_t HID_SMBUS_MIN_BIT_RATE = 1;
constexpr uint16_t HID_SMBUS_MAX_TIMEOUT = 1000;
constexpr uint16_t HID_SMBUS_MAX_RETRIES = 1000;
constexpr uint8_t HID_SMBUS_MIN_ADDRESS = 0x02;
constexpr uint8_t HID_SMBUS_MAX_ADDRESS = 0xFE;
constexpr uint16_t HID_SMBUS_MIN_READ_REQUEST_SIZE = 1;
constexpr uint16_t HID_SMBUS_MAX_READ_REQUEST_SIZE = 512;
constexpr uint8_t HID_SMBUS_MIN_TARGET_ADDRESS_SIZE = 1;
constexpr uint8_t HID_SMBUS_MAX_TARGET_ADDRESS_SIZE = 16;
constexpr uint8_t HID_SMBUS_MAX_READ_RESPONSE_SIZE = 61;
constexpr uint8_t HID_SMBUS_MIN_WRITE_REQUEST_SIZE = 1;
constexpr uint8_t HID_SMBUS_MAX_WRITE_REQUEST_SIZE = 61;

extern "C" {

HID_SMBUS_STATUS HidSmbus_GetNumDevices(uint32_t* numDevices, uint16_t vid, uint16_t pid);
HID_SMBUS_STATUS HidSmbus_Open(HID_SMBUS_DEVICE* device, uint32_t deviceNum, uint16_t vid,
                               uint16_t pid);
HID_SMBUS_STATUS HidSmbus_Close(HID_SMBUS_DEVICE device);

HID_SMBUS_STATUS HidSmbus_SetSmbusConfig(HID_SMBUS_DEVICE device, uint32_t bitRate, uint8_t address,
                                         HID_SMBUS_BOOL autoReadRespond, uint16_t writeTimeout,
                                         uint16_t readTimeout, HID_SMBUS_BOOL sclLowTimeout,
                                         uint16_t transferRetries);
HID_SMBUS_STATUS HidSmbus_GetSmbusConfig(HID_SMBUS_DEVICE device, uint32_t* bitRate,
                                         uint8_t* address, HID_SMBUS_BOOL* autoReadRespond,
                                         uint16_t* writeTimeout, uint16_t* readTimeout,
                                         HID_SMBUS_BOOL* sclLowTimeout, uint16_t* transferRetries);
HID_SMBUS_STATUS HidSmbus_SetGpioConfig(HID_SMBUS_DEVICE device, uint8_t direction, uint8_t mode,
                                        uint8_t special, uint8_t clkDiv);

// targetAddress holds targetAddressSize bytes (at most 16).
HID_SMBUS_STATUS HidSmbus_AddressReadRequest(HID_SMBUS_DEVICE device, uint8_t slaveAddress,
                                             uint16_t numBytesToRead, uint8_t targetAddressSize,
                                             const uint8_t* targetAddress);
HID_SMBUS_STATUS HidSmbus_ForceReadResponse(HID_SMBUS_DEVICE device, uint16_t numBytesToRead);
// Fills at most bufferSize bytes of buffer; *numBytesRead says how many are valid.
HID_SMBUS_STATUS HidSmbus_GetReadResponse(HID_SMBUS_DEVICE device, uint8_t* status, uint8_t* buffer,
                                          uint8_t bufferSize, uint8_t* numBytesRead);
HID_SMBUS_STATUS HidSmbus_WriteRequest(HID_SMBUS_DEVICE device, uint8_t slaveAddress,
                                       const uint8_t* buffer, uint8_t numBytesToWrite);
HID_SMBUS_STATUS HidSmbus_TransferStatusRequest(HID_SMBUS_DEVICE device);
HID_SMBUS_STATUS HidSmbus_GetTransferStatusResponse(HID_SMBUS_DEVICE device, uint8_t* status,
                                                    uint8_t* detailedStatus, uint16_t* numRetries,
                                                    uint16_t* bytesRead);
HID_SMBUS_STATUS HidSmbus_CancelTransfer(HID_SMBUS_DEVICE device);

// Strings of an open bridge, for HidSmbus_GetOpenedString.
constexpr uint8_t HID_SMBUS_STRING_PATH = 0x01;     // the system's name of the device node
constexpr uint8_t HID_SMBUS_STRING_SERIAL = 0x02;   // the USB serial number
constexpr uint8_t HID_SMBUS_STRING_PRODUCT = 0x03;  // the USB product string
constexpr uint32_t HID_SMBUS_STRING_SIZE = 260;     // room for any of them, terminator included

// The bridge's part number (0x0C for a CP2112) and device version (1, 2, 3, ...).
HID_SMBUS_STATUS HidSmbus_GetPartNumber(HID_SMBUS_DEVICE device, uint8_t* partNumber,
                                        uint8_t* version);

// One string of the open bridge (which: HID_SMBUS_STRING_*) into text, UTF-8, cut to fit
// size bytes with its terminator. A path the transport cannot tell is "".
HID_SMBUS_STATUS HidSmbus_GetOpenedString(HID_SMBUS_DEVICE device, char* text, uint32_t size,
                                          uint8_t which);
}  // extern "C"
