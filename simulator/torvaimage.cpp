#include "torvaimage.h"

namespace {

// The settings as both copies hold them: 0x2043.. and 0x3011.. carry the same
// words, as do 0x2052.. and 0x3020.., and 0x2058.. and 0x3026...
const std::vector<uint16_t> kChargeSettings = {
    0x001E,  // float to boost interval, 30 days
    0x0014,  // boost duration, 2.0 h
    0x0073,  // boost return, 11.5 V
    0x0082,  // float, 13.0 V
    0x000A,  // 10 min
    0x0090,  // boost, 14.4 V
    0x0007,  // equalisation interval, 7 days
    0x000A,  // equalisation duration, 1.0 h
    0x0005,  // hysteresis, 0.5 V
    0x008A,  // absorption, 13.8 V
    0x0014,  // load current limit, 10 A
    0x0093,  // equalisation, 14.7 V
};
const std::vector<uint16_t> kProtectionSettings = {
    0x001E,  // 30 days
    0x000A,  // 1.0 h
    0x008A,  // load reconnect, 13.8 V
    0x0090,  // 14.4 V
    0x0087,  // 13.5 V
    0x008E,  // 14.2 V
};
const std::vector<uint16_t> kModeSettings = {
    0x0012,  // generator and load settings
    0x0001,  // battery type and PWM
    0x0000,  // event stop and start
    0x0000,  // timer and event modes
    0x0000,  // generator mode 0
    0x0040,  // program 4 (user configured), system voltage 12 V
    0x000A,  // battery capacity code, 200 Ah
};

}  // namespace

const std::vector<RegisterBlock>& torvaRegisterImage()
{
    static const std::vector<RegisterBlock> image = {
        // Live values.
        {0x1000,
         {
             0x0000,  // system voltage 12 V (low nibble)
             0x0003,  // minutes
             0x0050,  // hours, 8.0
             0x0017,  // battery temperature, 23 degrees
             0x0087,  // battery voltage, 13.5 V
             0x0000,
             0x0089,  // 13.7 V
             0x000C,  // days, 12
             0x0003,  // days, 3
             0x004B,  // 7.5 h as tenths of hours
             0x0057,  // state of charge, 87 %
             0x008C,  // 14.0 V
             0x007E,  // 12.6 V
             0x0080,  // load connected, regulation mode 2
             0x0028,  // version 40
             0x00FA,  // temperature compensation, -0.6 V
         }},
        {0x1020,
         {0x007D, 0, 0x05F0, 0, 0x0030, 0, 0x0190, 0, 0x0015, 0, 0x0064, 0, 0x0009, 0, 0x0032, 0}},
        {0x1040,
         {0x0010, 0, 0xFFF0, 0, 0x0100, 0, 0xFF00, 0, 0x0041, 0, 0xFFD8, 0, 0x000F, 0, 0xFFFB, 0}},
        {0x1F30, {0x0001, 0x0012, 0x0000, 0x0000, 0x0034, 0x0002}},
        // Settings, first copy; the live words it mirrors are the same.
        {0x2023, {0x0000, 0x0000, 0x0080, 0x0000, 0x0080}},
        {0x202F, {0x0003, 0x0050, 0x0017, 0x0087, 0x0000, 0x0089, 0x000C, 0x0003}},
        {0x203A, {0x0000, 0x0004, 0x0002, 0x0000, 0x0001}},
        {0x2040, {0x0073, 0x0082, 0x0005}},
        {0x2043, kChargeSettings},
        {0x2052, kProtectionSettings},
        {0x2058, kModeSettings},
        {0x2071, {0x0012}},
        {0x20B2, {0x0078}},
        {0x20CC, {0x004B, 0x0000, 0x0057, 0x0034, 0x008C, 0x0000, 0x007E}},
        // Settings, second copy.
        {0x300E, {0x0073, 0x0082, 0x0005}},
        {0x3011, kChargeSettings},
        {0x3020, kProtectionSettings},
        {0x3026, kModeSettings},
        {0x302D, {0x0050, 0x0000, 0x0014}},
        {0x303A, {0x0001, 0x0000, 0xE240, 0x0000, 0x0012}},  // serial number 123456
        {0x5000, {0x0102}},
    };
    return image;
}
