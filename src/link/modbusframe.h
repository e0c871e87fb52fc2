// Working record of one Modbus RTU frame and the plain functions that build
// and take it apart.  Frame byte 0 is the slave address, byte 1 the function
// code, the data start at byte 2, and a CRC (low byte first) closes the frame.
// Words are stored high byte first.
//
// The functions keep no bookkeeping of the room left beyond a fatal check
// against the record's end: the callers (request building, reply parsing)
// keep every frame within 255 bytes before they touch the record.
#pragma once

constexpr unsigned MF_MAX_FRAME_SIZE = 255;  // the length is one byte
constexpr unsigned MF_DATA_OFFSET = 2;
constexpr unsigned MF_CRC_SIZE = 2;

// The function codes of the replies this plugin knows, and their layouts.
constexpr unsigned char MF_FC_READ_HOLDING_REGISTERS = 0x03;
constexpr unsigned char MF_FC_READ_INPUT_REGISTERS = 0x04;
constexpr unsigned char MF_FC_WRITE_MULTIPLE_REGISTERS = 0x10;
constexpr unsigned char MF_FC_EXCEPTION_BIT = 0x80;
constexpr unsigned MF_EXCEPTION_REPLY_SIZE = 5;  // address, function, code, CRC
constexpr unsigned MF_READ_REPLY_SIZE = 5;       // address, function, count, CRC; then the data
constexpr unsigned MF_WRITE_ECHO_SIZE = 8;       // address, function, start, count, CRC

struct mf_frame {
    unsigned char length;                     // frame bytes stored so far
    unsigned char bytes[MF_MAX_FRAME_SIZE];
};

void mf_reset(mf_frame* frame);
void mf_set_address(mf_frame* frame, unsigned char address);
void mf_set_functioncode(mf_frame* frame, unsigned char functionCode);

// Store at `position` (the data start when null); each returns the position
// just after what it stored, so pushes chain.
unsigned char* mf_push_byte(mf_frame* frame, unsigned char* position, unsigned char byte);
unsigned char* mf_push_word(mf_frame* frame, unsigned char* position, unsigned short word);

// For bytes copied into the record directly; the length wraps modulo 256.
void mf_increase_frame_size(mf_frame* frame, unsigned count);

unsigned char mf_address(const mf_frame* frame);
unsigned char mf_functioncode(const mf_frame* frame);
unsigned char* mf_data_ptr(mf_frame* frame);
const unsigned char* mf_data_ptr(const mf_frame* frame);

// Read at *cursor, or at the data start when `cursor` or *cursor is null;
// when `cursor` is given it is moved past what was read.
unsigned char mf_get_next_byte(const mf_frame* frame, const unsigned char** cursor);
unsigned short mf_get_next_word(const mf_frame* frame, const unsigned char** cursor);

unsigned char* mf_frame_ptr(mf_frame* frame);
const unsigned char* mf_frame_ptr(const mf_frame* frame);
unsigned char mf_frame_size(const mf_frame* frame);
const unsigned char* mf_get_frame_end_ptr(const mf_frame* frame);
const unsigned char* mf_get_crc_ptr(const mf_frame* frame);

// Appends the CRC of every stored byte, low byte first.
void mf_append_crc(mf_frame* frame);
// True when the frame is longer than 2 bytes and its last two bytes are the
// CRC of the bytes before them.
bool mf_check_crc(const mf_frame* frame);

// What stands at the start of received bytes.  A frame's length follows from
// its layout wherever its function code gives one: a read reply (0x03, 0x04)
// is 5 bytes and its byte count, the echo of a write (0x10) 8 bytes, an
// exception reply (bit 7 set) 5 bytes.  Such a frame exists only once all of
// those bytes are there and its CRC is valid at their end; a shorter run that
// happens to close with a valid CRC (about one frame in 256 has one) is no
// frame.  Only a function code without a layout is taken to end with the
// shortest run, at least an address, a function code and a CRC, whose last
// two bytes are the CRC of those before them.
enum mf_leading_kind {
    MF_LEADING_INCOMPLETE,  // too few bytes yet to tell
    MF_LEADING_FRAME,       // a whole frame of `size` bytes, CRC valid
    MF_LEADING_NO_FRAME,    // its layout is all there but the CRC fails, or no
                            // frame can be that long: the first byte is noise
};
struct mf_leading {
    mf_leading_kind kind;
    unsigned size;  // MF_LEADING_FRAME only
};
mf_leading mf_leading_frame(const unsigned char* bytes, unsigned size);
// The same, but only a layout makes a frame: a function code without one
// gives no frame at all, whatever CRC may close the bytes behind it.
mf_leading mf_leading_layout_frame(const unsigned char* bytes, unsigned size);

// The length of the whole frame at the start of `bytes` (mf_leading_frame),
// 0 when none is there.
unsigned mf_leading_frame_size(const unsigned char* bytes, unsigned size);
