/*
 * What the tests say to the test driver through its control device, and what it says back.
 * Shared by the driver (C, kernel mode) and the tests (C++, user mode): fixed-size types only,
 * every field at its natural alignment, little-endian.
 *
 * Every order is a METHOD_BUFFERED I/O control on the control device; an order the driver
 * cannot carry out fails with an NTSTATUS, which the caller sees through GetLastError.
 */
#ifndef QELT_TEST_DRIVER_CONTROL_H
#define QELT_TEST_DRIVER_CONTROL_H

#include <stdint.h>

/** Win32 name of the control device (its kernel names are in the driver). */
#define QELT_CONTROL_DEVICE_PATH "\\\\.\\QeltTestCtl"

/** A child's instance ID: 1 to 15 characters of [0-9a-z._-], NUL-terminated. It becomes the
 * third part of the child's interface paths. */
#define QELT_INSTANCE_SIZE 16

/* FILE_DEVICE_UNKNOWN, METHOD_BUFFERED, FILE_ANY_ACCESS, functions from 0x800 (the vendor range). */
#define QELT_CONTROL_CODE(function) ((uint32_t)((0x22u << 16) | ((0x800u + (function)) << 2)))

/** In: qelt_plug. Reports a new child USB\VID_xxxx&PID_xxxx\<instance> on the bus and answers
 * once the system has started it and both its interfaces are enabled (or fails with
 * STATUS_IO_TIMEOUT after 5 s). STATUS_OBJECT_NAME_COLLISION if that instance is plugged. */
#define QELT_CONTROL_PLUG QELT_CONTROL_CODE(0)
/** In: qelt_instance. Takes the child off the bus and answers once the system has removed it
 * (STATUS_IO_TIMEOUT after 5 s). STATUS_NOT_FOUND if no such child is plugged. */
#define QELT_CONTROL_UNPLUG QELT_CONTROL_CODE(1)
/** In: qelt_register. Sets one firmware register of a plugged child. */
#define QELT_CONTROL_SET_REGISTER QELT_CONTROL_CODE(2)
/** In: qelt_register (value ignored); out: one byte, the register's value. */
#define QELT_CONTROL_GET_REGISTER QELT_CONTROL_CODE(3)
/** In: qelt_failure. The next `count` I/O controls with that code on that child (or on any child)
 * complete with that status and do nothing else. Up to 8 armed at once, one per code and child;
 * arming one again replaces it, arming it with a status that is not a failure disarms it.
 * Opens cannot be made to fail: Wine opens a device without waiting for its driver's answer. */
#define QELT_CONTROL_FAIL_NEXT QELT_CONTROL_CODE(4)
/** Out: qelt_log_header followed by as many of the oldest kept entries as fit. */
#define QELT_CONTROL_READ_LOG QELT_CONTROL_CODE(5)
/** Forgets every entry of the log. */
#define QELT_CONTROL_CLEAR_LOG QELT_CONTROL_CODE(6)
/** Unplugs every child (waiting for each as QELT_CONTROL_UNPLUG does), disarms every
 * failure and clears the log. */
#define QELT_CONTROL_RESET QELT_CONTROL_CODE(7)

struct qelt_instance {
    char instance[QELT_INSTANCE_SIZE];
};

struct qelt_plug {
    uint16_t vendor_id;
    uint16_t product_id;
    char instance[QELT_INSTANCE_SIZE];
};

struct qelt_register {
    char instance[QELT_INSTANCE_SIZE];
    uint16_t reg;
    uint8_t value;
    uint8_t reserved;
};

/** A count for a device that stops answering: every request fails until disarmed or reset. */
#define QELT_FAIL_EVERY 0xFFFFFFFFu

struct qelt_failure {
    char instance[QELT_INSTANCE_SIZE]; /* the child, or all zero for any child */
    uint32_t code;                     /* the I/O control code */
    int32_t status;                    /* an NTSTATUS, a failure one (NT_ERROR) */
    uint32_t count;                    /* how many fail: 1 or more, or QELT_FAIL_EVERY */
};

/** The log keeps the latest QELT_LOG_CAPACITY requests that reached a child. */
#define QELT_LOG_CAPACITY 1024
#define QELT_LOG_INPUT_BYTES 64
#define QELT_LOG_DATA_BYTES 32

struct qelt_log_header {
    uint32_t total; /* requests since the log was last cleared, also those no longer kept */
    uint32_t count; /* entries that follow */
};

/* IRP major functions a log entry can record (the kernel's numbers). */
#define QELT_LOG_OPEN 0x00u   /* IRP_MJ_CREATE */
#define QELT_LOG_CLOSE 0x02u  /* IRP_MJ_CLOSE */
#define QELT_LOG_IOCTL 0x0Eu  /* IRP_MJ_DEVICE_CONTROL */

struct qelt_log_entry {
    uint64_t time_us;       /* when it arrived, microseconds on the driver's monotonic clock */
    uint32_t major;         /* QELT_LOG_OPEN, QELT_LOG_CLOSE or QELT_LOG_IOCTL */
    uint32_t code;          /* I/O control code (0 for open and close) */
    int32_t status;         /* NTSTATUS it was completed with */
    uint32_t input_length;  /* input buffer length as the caller gave it */
    uint32_t output_length; /* output buffer length as the caller gave it */
    uint32_t returned;      /* bytes reported back (IoStatus.Information) */
    char instance[QELT_INSTANCE_SIZE];
    uint8_t input[QELT_LOG_INPUT_BYTES]; /* the first input bytes, as received */
    /* The data stage: for a host-to-device pass-through, the bytes the caller sent in its output
     * buffer, as received; for a request that returned data, the bytes returned. */
    uint32_t data_length;
    uint8_t data[QELT_LOG_DATA_BYTES];
    uint32_t reserved;
};

#endif
