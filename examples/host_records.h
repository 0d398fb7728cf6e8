/* SPDX-License-Identifier: MIT */
/*
 * host_records.h - reading and writing the fields of host records: plain
 * blocks of little-endian bytes at the positions cmxfilter.h names.
 */
#ifndef HOST_RECORDS_H
#define HOST_RECORDS_H

#include <stdint.h>

static inline void setI32(unsigned char* record, int position, int32_t value) {
    for (int i = 0; i < 4; ++i) record[position + i] = (unsigned char)((uint32_t)value >> (8 * i));
}

static inline int32_t getI32(const unsigned char* record, int position) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= (uint32_t)record[position + i] << (8 * i);
    return (int32_t)v;
}

#endif
