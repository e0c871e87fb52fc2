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

// Shortest frame at the start of `bytes`: the fewest leading bytes, at least
// an address, a function code and a CRC, whose last two are the CRC of those
// before them; 0 when no such run starts there.
unsigned mf_leading_frame_size(const unsigned char* bytes, unsigned size);
