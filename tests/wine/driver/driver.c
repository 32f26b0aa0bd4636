/*
 * A kernel-mode stand-in for the USB audio device's driver, for the tests under Wine.
 *
 * Installed on one root-enumerated device, it acts as a small bus: every model the tests plug in
 * through the control device becomes a child device, USB\VID_xxxx&PID_xxxx\<instance>, with
 * interfaces of the driver's class and of GUID_DEVINTERFACE_USB_DEVICE. A child answers the
 * vendor property on IOCTL_KS_PROPERTY and the two pass-through codes, and plays the firmware:
 * 65536 one-byte registers, read with 0xC3/0x91 and written with 0x43/0x90 (wIndex names the
 * register), and the device descriptor. Every request that reaches a child is logged, byte for
 * byte, for the tests to read back.
 */
#include <ntddk.h>

#include "control.h"

#define POOL_TAG 0x746C6551u /* "Qelt" */
/* One register for each value of a 16-bit index. Since `index` and `reg` are USHORT, an index into
   `registers` cannot leave the allocation, and no range check is made. Shrinking this constant
   would need one. */
#define REGISTER_COUNT 0x10000
#define MAX_STAGE 0xFFFF /* wLength is 16 bits */
#define FAILURE_SLOTS 8
/* Limit for one wait, not for a whole order: reset waits anew for each child, so three children
   that hang cost it 15 seconds. */
#define PNP_WAIT_MS 5000

#define IOCTL_KS_PROPERTY_CODE 0x2F0003u /* FILE_DEVICE_KS, METHOD_NEITHER */
#define PASS_THROUGH_TO_DEVICE 0x222429u /* METHOD_IN_DIRECT: data to send in the output buffer */
#define PASS_THROUGH_TO_HOST 0x22242Eu   /* METHOD_OUT_DIRECT */
#define KS_TYPE_GET 0x1u
#define KS_TYPE_SET 0x2u
#define KS_TYPE_SETSUPPORT 0x100u

/* The driver's interface class, and the published USB device interface class. */
static const GUID interface_classes[2] = {
    {0x50894FA4, 0x9206, 0x4A91, {0x87, 0x28, 0xCF, 0x6F, 0x26, 0x8F, 0x27, 0x1D}},
    {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}},
};
/* {F6D7C04D-C5C3-4181-9ED7-504ABE0CDDFF} as it lies in a KSPROPERTY. */
static const UCHAR vendor_property_set[16] = {0x4D, 0xC0, 0xD7, 0xF6, 0xC3, 0xC5, 0x81, 0x41,
                                              0x9E, 0xD7, 0x50, 0x4A, 0xBE, 0x0C, 0xDD, 0xFF};

enum object_kind { KIND_BUS, KIND_CHILD, KIND_CONTROL };

/* Must stay the first member of each device extension. The dispatch routines read `kind` through a
   plain `struct object` pointer before they know which extension they hold, then cast to the full
   type. */
struct object {
    enum object_kind kind;
};

/* Extension of the function device that add_device puts on the root-enumerated device. `pdo` is
   what the children are reported against, `lower` is where IRPs are passed on; the two come from
   different calls and are not interchangeable here. */
struct bus {
    struct object object;
    DEVICE_OBJECT *self;
    DEVICE_OBJECT *pdo;
    DEVICE_OBJECT *lower;
};

/* Extension of a child's device object, so it lives exactly as long as that object. Code that uses
   a child outside the lock while it may be unplugged holds a reference on `self`, as plug and
   unplug_child do during their waits. */
struct child {
    struct object object;
    DEVICE_OBJECT *self;
    LIST_ENTRY entry;  /* in plugged_children while plugged */
    BOOLEAN plugged;   /* reported in the bus's relations */
    BOOLEAN started;   /* between START and removal: opens are served */
    USHORT vendor_id;
    USHORT product_id;
    char instance[QELT_INSTANCE_SIZE];
    /* Interface names filled in by IoRegisterDeviceInterface, in the order of `interface_classes`.
       An entry owns its string just while the matching `linked` flag is TRUE. */
    UNICODE_STRING links[2];
    BOOLEAN linked[2];
    /* Both events are notification events that are never cleared, so a waiter that arrives after
       the system has already acted still gets through at once. */
    KEVENT started_event;
    KEVENT removed_event;
    /* REGISTER_COUNT bytes of nonpaged pool, because they are touched with the spin lock held.
       Freed when the child is finally removed, which comes after it has left `plugged_children`. */
    UCHAR *registers;
};

/* One slot of `failures`. A disarmed slot keeps its old contents, so `armed` has to be tested
   before any other field means something. */
struct armed_failure {
    BOOLEAN armed;
    char instance[QELT_INSTANCE_SIZE]; /* all zero: any child */
    ULONG code;
    NTSTATUS status;
    ULONG count; /* failures left, or QELT_FAIL_EVERY */
};

/* A control transfer as both request formats are reduced to it. `length` is wider than the 16 bits
   of the wire because ks_property reads a 32-bit field into it and checks it against MAX_STAGE
   afterwards. */
struct setup_packet {
    UCHAR request_type;
    UCHAR request;
    USHORT value;
    USHORT index;
    ULONG length;
};

/* `lock` guards what follows it here, and each child's plugged, started and registers. */
static DRIVER_OBJECT *driver_object;
/* NULL until add_device has finished and again after the bus is removed. plug and unplug answer
   STATUS_DEVICE_NOT_READY in that state, and reset skips the children. */
static struct bus *the_bus;
static DEVICE_OBJECT *control_device;
static LARGE_INTEGER clock_frequency;
static KSPIN_LOCK lock;
static LIST_ENTRY plugged_children;
static struct armed_failure failures[FAILURE_SLOTS];
static struct qelt_log_entry *log_entries;
/* The log is a ring: `log_start` is the oldest entry, `log_count` how many are kept, and
   `log_total` keeps counting after old entries are overwritten, which lets a reader notice the
   loss. */
static ULONG log_start, log_count, log_total;

static const WCHAR control_name[] = L"\\Device\\QeltTestCtl";
static const WCHAR control_link[] = L"\\DosDevices\\QeltTestCtl";

static void copy_bytes(void *to, const void *from, SIZE_T n)
{
    UCHAR *t = to;
    const UCHAR *f = from;
    while (n--)
        *t++ = *f++;
}

static void zero_bytes(void *to, SIZE_T n)
{
    UCHAR *t = to;
    while (n--)
        *t++ = 0;
}

static BOOLEAN bytes_equal(const UCHAR *a, const UCHAR *b, SIZE_T n)
{
    while (n--)
        if (*a++ != *b++)
            return FALSE;
    return TRUE;
}

static BOOLEAN all_zero(const UCHAR *p, SIZE_T n)
{
    while (n--)
        if (*p++ != 0)
            return FALSE;
    return TRUE;
}

static USHORT le16(const UCHAR *p)
{
    return (USHORT)(p[0] | (p[1] << 8));
}

static ULONG le32(const UCHAR *p)
{
    return (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16) | ((ULONG)p[3] << 24);
}

static ULONG min_ulong(ULONG a, ULONG b)
{
    return a < b ? a : b;
}

/* Microseconds from the performance counter. At 10,000,000 ticks a second, 25,000,003 ticks give 2
   whole seconds (2,000,000) plus 5,000,003 * 1,000,000 / 10,000,000 = 500,000, so 2,500,000. A
   frequency of zero would divide by zero, so the raw ticks are returned instead. */
static ULONG64 now_us(void)
{
    const ULONG64 ticks = (ULONG64)KeQueryPerformanceCounter(NULL).QuadPart;
    const ULONG64 hz = (ULONG64)clock_frequency.QuadPart;
    if (hz == 0)
        return ticks;
    /* In two steps: ticks * 10^6 would overflow after some days of uptime. */
    return ticks / hz * 1000000u + ticks % hz * 1000000u / hz;
}

/* Compares all 16 bytes, padding included. This works as a name comparison because valid_instance
   insists on NUL padding, so equal names are equal byte for byte. */
static BOOLEAN same_instance(const char *a, const char *b)
{
    return bytes_equal((const UCHAR *)a, (const UCHAR *)b, QELT_INSTANCE_SIZE);
}

/* 1 to 15 of [0-9a-z._-] then NUL padding: a name that can stand in a device path as it is. */
static BOOLEAN valid_instance(const char *name)
{
    SIZE_T i = 0;
    while (i < QELT_INSTANCE_SIZE && name[i] != '\0') {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-'))
            return FALSE;
        ++i;
    }
    /* Rejects the empty name and one that fills all 16 bytes without a NUL. For "dac1" the scan
       stops at 4, and the remaining 12 bytes must then be zero. */
    if (i == 0 || i == QELT_INSTANCE_SIZE)
        return FALSE;
    return all_zero((const UCHAR *)name + i, QELT_INSTANCE_SIZE - i);
}

/* Called with the lock held. */
static struct child *find_plugged(const char *instance)
{
    /* The pointer found is good while the lock is held. To use the child after releasing it, take
       a reference first, as unlist does. */
    LIST_ENTRY *e;
    for (e = plugged_children.Flink; e != &plugged_children; e = e->Flink) {
        struct child *c = CONTAINING_RECORD(e, struct child, entry);
        if (same_instance(c->instance, instance))
            return c;
    }
    return NULL;
}

/* An all-zero instance is the wildcard of a failure order. It cannot clash with a real child,
   since valid_instance refuses an empty name. */
static BOOLEAN any_instance(const char *instance)
{
    return all_zero((const UCHAR *)instance, QELT_INSTANCE_SIZE);
}

/* Called with the lock held: an armed failure for this code on this child, disarmed once its
 * count is used up. One armed for this very child goes before one armed for any child. */
static BOOLEAN take_failure(const struct child *c, ULONG code, NTSTATUS *status)
{
    struct armed_failure *chosen = NULL;
    ULONG i;
    for (i = 0; i < FAILURE_SLOTS; ++i) {
        struct armed_failure *f = &failures[i];
        if (!f->armed || f->code != code)
            continue;
        /* An exact match ends the search, while a wildcard is just remembered and the scan goes
           on, because an exact one may sit in a later slot. If both are armed, the exact one is
           used up first and the wildcard's count stays as it is. */
        if (same_instance(f->instance, c->instance)) {
            chosen = f;
            break;
        }
        if (any_instance(f->instance))
            chosen = f;
    }
    if (chosen == NULL)
        return FALSE;
    /* QELT_FAIL_EVERY is never counted down. Otherwise a count of 2 becomes 1 and stays armed, and
       the next match makes it 0 and frees the slot. arm_failure refuses a count of 0, so the
       decrement cannot wrap around. */
    if (chosen->count != QELT_FAIL_EVERY && --chosen->count == 0)
        chosen->armed = FALSE;
    *status = chosen->status;
    return TRUE;
}

/* Arms, replaces or disarms a failure in one pass over the slots. The order is checked before the
   lock is taken, so a refused order changes nothing. */
static NTSTATUS arm_failure(const struct qelt_failure *order)
{
    struct armed_failure *slot = NULL;
    NTSTATUS result = STATUS_SUCCESS;
    KIRQL irql;
    ULONG i;

    if (!any_instance(order->instance) && !valid_instance(order->instance))
        return STATUS_INVALID_PARAMETER;
    /* A zero count is an error just for a real failure status; in a disarming order the count is
       not looked at. */
    if (NT_ERROR(order->status) && order->count == 0)
        return STATUS_INVALID_PARAMETER;
    KeAcquireSpinLock(&lock, &irql);
    for (i = 0; i < FAILURE_SLOTS; ++i) {
        struct armed_failure *f = &failures[i];
        /* The old entry for the same code and instance is dropped before the free-slot test below,
           so its own slot can be reused. Replacing a failure therefore works even when all 8 slots
           are taken. The comparison is literal: a wildcard order does not disarm one armed for a
           named child. */
        if (f->armed && f->code == order->code && same_instance(f->instance, order->instance))
            f->armed = FALSE;
        if (!f->armed && slot == NULL)
            slot = f;
    }
    /* A status that is not a failure only disarms: no request can be made to fail with it. */
    if (NT_ERROR(order->status)) {
        if (slot == NULL) {
            result = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            slot->armed = TRUE;
            copy_bytes(slot->instance, order->instance, QELT_INSTANCE_SIZE);
            slot->code = order->code;
            slot->status = order->status;
            slot->count = order->count;
        }
    }
    KeReleaseSpinLock(&lock, irql);
    return result;
}

/* Takes the lock itself, and a spin lock cannot be taken twice by its holder, so call it with the
   lock released. Entries are added when a request has been handled, so they lie in that order,
   while `time_us` is the arrival time. */
static void log_add(const struct qelt_log_entry *entry)
{
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    if (log_count < QELT_LOG_CAPACITY) {
        log_entries[(log_start + log_count) % QELT_LOG_CAPACITY] = *entry;
        ++log_count;
    } else {
        /* When full, the oldest entry is overwritten and the start moves on. With 1024 entries and
           a start of 0, the new one goes to slot 0 and slot 1 becomes the oldest. */
        log_entries[log_start] = *entry;
        log_start = (log_start + 1) % QELT_LOG_CAPACITY;
    }
    ++log_total;
    KeReleaseSpinLock(&lock, irql);
}

static void log_clear(void)
{
    KIRQL irql;
    KeAcquireSpinLock(&lock, &irql);
    log_start = log_count = log_total = 0;
    KeReleaseSpinLock(&lock, irql);
}

/* Copies the header and whole entries, oldest first, without removing them; a second read returns
   them again. The lock is held throughout, so the totals and the entries belong to the same
   moment. */
static NTSTATUS log_read(UCHAR *out, ULONG out_len, ULONG_PTR *information)
{
    struct qelt_log_header header;
    KIRQL irql;
    ULONG i, n;

    if (out_len < sizeof header)
        return STATUS_BUFFER_TOO_SMALL;
    KeAcquireSpinLock(&lock, &irql);
    /* Partial entries are not returned. An entry is 152 bytes and the header 8, so a 400-byte
       buffer has room for 392 / 152 = 2 entries, and 312 bytes are reported back. A buffer of just
       the header size yields the counts alone. */
    n = min_ulong(log_count, (out_len - (ULONG)sizeof header) / (ULONG)sizeof(struct qelt_log_entry));
    header.total = log_total;
    header.count = n;
    copy_bytes(out, &header, sizeof header);
    for (i = 0; i < n; ++i)
        copy_bytes(out + sizeof header + i * sizeof(struct qelt_log_entry),
                   &log_entries[(log_start + i) % QELT_LOG_CAPACITY], sizeof(struct qelt_log_entry));
    KeReleaseSpinLock(&lock, irql);
    *information = sizeof header + n * sizeof(struct qelt_log_entry);
    return STATUS_SUCCESS;
}

/* Starts an entry with everything else zero, so fields that a caller leaves alone read as code 0,
   no data and STATUS_SUCCESS. It is called on arrival, before the request is worked on, to get the
   time right. */
static void log_begin(struct qelt_log_entry *entry, const struct child *c, ULONG major)
{
    zero_bytes(entry, sizeof *entry);
    entry->time_us = now_us();
    entry->major = major;
    copy_bytes(entry->instance, c->instance, QELT_INSTANCE_SIZE);
}

/* `data_length` is the number of bytes kept, at most 32. The full size has to be taken from
   `output_length` or `returned` of the same entry. */
static void log_data(struct qelt_log_entry *entry, const UCHAR *data, ULONG length)
{
    if (data == NULL)
        return;
    entry->data_length = min_ulong(length, QELT_LOG_DATA_BYTES);
    copy_bytes(entry->data, data, entry->data_length);
}

/* Fills the caller's 18 bytes from 8 fixed ones, the child's two IDs and 6 fixed ones. The IDs go
   low byte first: a vendor ID of 0x1234 is stored as 0x34, 0x12. */
static const UCHAR *device_descriptor(const struct child *c, UCHAR descriptor[18])
{
    static const UCHAR head[8] = {18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64};
    static const UCHAR tail[6] = {0x00, 0x01, 1, 2, 0, 1};
    copy_bytes(descriptor, head, sizeof head);
    descriptor[8] = (UCHAR)c->vendor_id;
    descriptor[9] = (UCHAR)(c->vendor_id >> 8);
    descriptor[10] = (UCHAR)c->product_id;
    descriptor[11] = (UCHAR)(c->product_id >> 8);
    copy_bytes(descriptor + 12, tail, sizeof tail);
    return descriptor;
}

/* The firmware: one control transfer. Writes into `into` only when it succeeds. */
static NTSTATUS firmware(struct child *c, const struct setup_packet *s, const UCHAR *from, UCHAR *into,
                         ULONG_PTR *information)
{
    KIRQL irql;

    /* The top bit of the request type tells which buffer is there: both callers pass `into` for a
       type with 0x80 set and `from` for one without. A register read returns one byte however many
       were asked for, and a length of 0 falls through to the stall. */
    if (s->request_type == 0xC3 && s->request == 0x91 && s->length >= 1) {
        KeAcquireSpinLock(&lock, &irql);
        into[0] = c->registers[s->index];
        KeReleaseSpinLock(&lock, irql);
        *information = 1;
        return STATUS_SUCCESS;
    }
    /* A write must carry exactly one byte, which also means `from` has been checked by the caller.
       `value` is ignored, and `information` stays at 0 because nothing is returned. */
    if (s->request_type == 0x43 && s->request == 0x90 && s->length == 1) {
        KeAcquireSpinLock(&lock, &irql);
        c->registers[s->index] = from[0];
        KeReleaseSpinLock(&lock, irql);
        return STATUS_SUCCESS;
    }
    if (s->request_type == 0x80 && s->request == 6 && s->value == 0x0100) {
        UCHAR descriptor[18];
        /* A short request gets the first part of the descriptor: length 8 returns 8 bytes, length
           64 returns all 18. */
        const ULONG n = min_ulong(sizeof descriptor, s->length);
        copy_bytes(into, device_descriptor(c, descriptor), n);
        *information = n;
        return STATUS_SUCCESS;
    }
    /* Anything else stalls. */
    return STATUS_UNSUCCESSFUL;
}

/* Parses the property request: set in bytes 0 to 15, id at 16, flags at 20, then a 16-byte request
   header at 24 and, for a write, the data from 40. Lengths are checked before the bytes they cover
   are read. */
static NTSTATUS ks_property(struct child *c, const UCHAR *in, ULONG in_len, UCHAR *out, ULONG out_len,
                            ULONG_PTR *information)
{
    struct setup_packet s;
    ULONG id, flags;

    if (in == NULL || in_len < 24)
        return STATUS_INVALID_PARAMETER;
    if (!bytes_equal(in, vendor_property_set, sizeof vendor_property_set))
        return STATUS_PROPSET_NOT_FOUND;
    id = le32(in + 16);
    flags = le32(in + 20);
    /* Id 0 is answered without reaching the firmware, and just for a support query. Id 7 is the
       one that carries a transfer. */
    if (id == 0)
        return flags == KS_TYPE_SETSUPPORT ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    if (id != 7)
        return STATUS_NOT_FOUND;
    if (flags != KS_TYPE_GET && flags != KS_TYPE_SET)
        return STATUS_INVALID_PARAMETER;
    if (in_len < 40 || in[24] != 0x20 || !all_zero(in + 30, 6))
        return STATUS_INVALID_PARAMETER;
    s.length = le32(in + 36);
    if (s.length > MAX_STAGE)
        return STATUS_INVALID_PARAMETER;
    /* The request type is not carried: the flags give the direction, the rest is fixed. */
    s.request_type = flags == KS_TYPE_GET ? 0xC3 : 0x43;
    /* With 0x91 in byte 25 and 0x34, 0x12 in bytes 28 and 29, a GET of length 1 reads register
       0x1234. */
    s.request = in[25];
    s.value = le16(in + 26);
    s.index = le16(in + 28);
    if (flags == KS_TYPE_GET) {
        if (out_len < s.length || (s.length != 0 && out == NULL))
            return STATUS_BUFFER_TOO_SMALL;
        return firmware(c, &s, NULL, out, information);
    }
    /* The data follows the header in the input buffer. The subtraction cannot wrap because
       `in_len` was found to be at least 40 above; a one-byte write needs 41 bytes of input. */
    if (in_len - 40 < s.length)
        return STATUS_INVALID_PARAMETER;
    return firmware(c, &s, in + 40, NULL, information);
}

/* Parses the 24-byte pass-through block: request type at 4, request at 5, value at 6, index at 8
   and length at 10, with the other bytes required to be zero. The data stage is in the separate
   `data` buffer. */
static NTSTATUS pass_through(struct child *c, BOOLEAN to_host, const UCHAR *block, ULONG block_len,
                             UCHAR *data, ULONG data_len, ULONG_PTR *information)
{
    struct setup_packet s;
    ULONG length_field;

    if (block == NULL || block_len < 24 || !all_zero(block, 4) || !all_zero(block + 12, 12))
        return STATUS_INVALID_PARAMETER;
    s.request_type = block[4];
    /* The direction in the request type must agree with the I/O control code: 0xC3 has the top bit
       set and needs the to-host code, 0x43 needs the other. firmware relies on this to find the
       buffer it uses non-NULL. */
    if (((s.request_type & 0x80) != 0) != to_host)
        return STATUS_INVALID_PARAMETER;
    length_field = le16(block + 10);
    if (length_field > data_len)
        return STATUS_BUFFER_TOO_SMALL;
    /* A zero length field means "the whole output buffer". */
    s.length = length_field != 0 ? length_field : data_len;
    /* With a length field of 0 and a 4-byte buffer the length becomes 4; with a 70000-byte buffer
       it would exceed the 16-bit limit and is refused here. */
    if (s.length > MAX_STAGE || (s.length != 0 && data == NULL))
        return STATUS_INVALID_PARAMETER;
    s.request = block[5];
    s.value = le16(block + 6);
    s.index = le16(block + 8);
    return to_host ? firmware(c, &s, NULL, data, information) : firmware(c, &s, data, NULL, information);
}

static UCHAR *mdl_buffer(IRP *irp)
{
    /* There is no MDL when the caller gave no output buffer. The mapping can fail too; child_ioctl
       tells the cases apart by the output length and refuses a NULL buffer with a nonzero one. */
    if (irp->MdlAddress == NULL)
        return NULL;
    return MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
}

/* Handles one request on a child: find the buffers, record them, let an armed failure take the
   request, otherwise carry it out, then log the result. It does not complete the IRP;
   dispatch_ioctl does that with the status returned. */
static NTSTATUS child_ioctl(struct child *c, IRP *irp, IO_STACK_LOCATION *stack)
{
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG in_len = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out_len = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const UCHAR *in = NULL;
    UCHAR *out = NULL;
    struct qelt_log_entry entry;
    ULONG_PTR information = 0;
    NTSTATUS status;
    BOOLEAN failed;
    KIRQL irql;

    /* The transfer method in the code decides where the buffers are. METHOD_NEITHER hands over the
       caller's own pointers, while the direct methods put the input in the system buffer and
       describe the output by an MDL. Codes not listed keep both pointers NULL. */
    switch (code) {
    case IOCTL_KS_PROPERTY_CODE:
        in = stack->Parameters.DeviceIoControl.Type3InputBuffer;
        out = irp->UserBuffer;
        break;
    case PASS_THROUGH_TO_DEVICE:
    case PASS_THROUGH_TO_HOST:
        in = irp->AssociatedIrp.SystemBuffer;
        out = mdl_buffer(irp);
        break;
    default:
        break;
    }

    log_begin(&entry, c, QELT_LOG_IOCTL);
    entry.code = code;
    entry.input_length = in_len;
    entry.output_length = out_len;
    /* Captured before the request is carried out, so a request that is refused or made to fail
       still shows what was sent. For a property write the data is part of this: after 40 header
       bytes, the first 24 data bytes fit into the 64 kept. */
    if (in != NULL)
        copy_bytes(entry.input, in, min_ulong(in_len, QELT_LOG_INPUT_BYTES));
    if (code == PASS_THROUGH_TO_DEVICE)
        log_data(&entry, out, out_len);

    KeAcquireSpinLock(&lock, &irql);
    /* Asked before any check of the code or buffers, so an armed failure also hits malformed
       requests and codes the child does not know. */
    failed = take_failure(c, code, &status);
    KeReleaseSpinLock(&lock, irql);

    if (!failed) {
        if (code != IOCTL_KS_PROPERTY_CODE && code != PASS_THROUGH_TO_DEVICE && code != PASS_THROUGH_TO_HOST)
            status = STATUS_INVALID_DEVICE_REQUEST;
        else if ((in == NULL && in_len != 0) || (out == NULL && out_len != 0))
            status = STATUS_INVALID_PARAMETER;
        else if (code == IOCTL_KS_PROPERTY_CODE)
            status = ks_property(c, in, in_len, out, out_len, &information);
        else
            status = pass_through(c, code == PASS_THROUGH_TO_HOST, in, in_len, out, out_len, &information);
    }
    if (!NT_SUCCESS(status))
        information = 0;
    /* Data sent to the device was recorded above. For the other codes `information` is nonzero
       just when the firmware wrote that many bytes to `out`. */
    if (code != PASS_THROUGH_TO_DEVICE && information != 0)
        log_data(&entry, out, (ULONG)information);
    entry.status = status;
    entry.returned = (ULONG)information;
    log_add(&entry);

    irp->IoStatus.Information = information;
    return status;
}

/* Registers and enables both interfaces, or disables them and frees their names. The `linked`
   flags make repeats harmless: a restart does not register twice, and a removal after a surprise
   removal does not free a name twice. Call it without the spin lock, since these system calls need
   passive level. */
static void set_links(struct child *c, BOOLEAN enable)
{
    ULONG i;
    for (i = 0; i < 2; ++i) {
        if (enable && !c->linked[i]) {
            if (NT_SUCCESS(IoRegisterDeviceInterface(c->self, &interface_classes[i], NULL, &c->links[i]))) {
                IoSetDeviceInterfaceState(&c->links[i], TRUE);
                c->linked[i] = TRUE;
            }
        } else if (!enable && c->linked[i]) {
            IoSetDeviceInterfaceState(&c->links[i], FALSE);
            RtlFreeUnicodeString(&c->links[i]);
            c->linked[i] = FALSE;
        }
    }
}

/* Writes no terminator and returns the position after the text, so calls can be chained and the
   caller ends the string. */
static WCHAR *put_text(WCHAR *to, const char *text)
{
    while (*text)
        *to++ = (WCHAR)*text++;
    return to;
}

/* Writes four upper-case digits, highest first and with leading zeros: 0x0A5C becomes 0A5C. */
static WCHAR *put_hex4(WCHAR *to, USHORT value)
{
    static const char digits[] = "0123456789ABCDEF";
    int shift;
    for (shift = 12; shift >= 0; shift -= 4)
        *to++ = (WCHAR)digits[(value >> shift) & 0xF];
    return to;
}

/* USB\VID_xxxx&PID_xxxx, the form USB devices' IDs take. */
static WCHAR *put_device_id(WCHAR *to, const struct child *c)
{
    to = put_text(to, "USB\\VID_");
    to = put_hex4(to, c->vendor_id);
    to = put_text(to, "&PID_");
    return put_hex4(to, c->product_id);
}

static NTSTATUS query_id(struct child *c, BUS_QUERY_ID_TYPE type, ULONG_PTR *information)
{
    WCHAR *id, *end;

    if (type != BusQueryDeviceID && type != BusQueryHardwareIDs && type != BusQueryInstanceID &&
        type != BusQueryCompatibleIDs)
        return STATUS_NOT_SUPPORTED;
    /* 64 characters are ample: a device ID takes 21, an instance at most 15, plus up to two
       terminators. The system frees this buffer once it has the answer, so it must come from pool
       and must not be kept here. */
    id = ExAllocatePoolWithTag(PagedPool, 64 * sizeof(WCHAR), POOL_TAG);
    if (id == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    end = id;
    switch (type) {
    case BusQueryDeviceID:
        end = put_device_id(end, c);
        break;
    /* Hardware IDs are a list of strings ended by an empty one, hence one NUL here and the second
       after the switch. */
    case BusQueryHardwareIDs:
        end = put_device_id(end, c);
        *end++ = 0;
        break;
    case BusQueryInstanceID:
        end = put_text(end, c->instance);
        break;
    default:
        /* An empty list: without an answer the system cannot register the child's interfaces. */
        *end++ = 0;
        break;
    }
    *end = 0;
    *information = (ULONG_PTR)id;
    return STATUS_SUCCESS;
}

static NTSTATUS child_pnp(struct child *c, IRP *irp, IO_STACK_LOCATION *stack)
{
    /* Starts from the status already in the IRP, so a request this driver does not handle is
       completed with it unchanged. The child is the bottom of its stack, so IRPs are completed
       here and not passed down. */
    NTSTATUS status = irp->IoStatus.Status;
    KIRQL irql;

    switch (stack->MinorFunction) {
    case IRP_MN_QUERY_ID:
        status = query_id(c, stack->Parameters.QueryId.IdType, &irp->IoStatus.Information);
        break;
    case IRP_MN_QUERY_CAPABILITIES: {
        DEVICE_CAPABILITIES *caps = stack->Parameters.DeviceCapabilities.Capabilities;
        /* No function driver: the system starts the child raw. */
        caps->RawDeviceOK = 1;
        caps->UniqueID = 1;
        caps->Removable = 1;
        caps->SurpriseRemovalOK = 1;
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
            DEVICE_RELATIONS *relations = ExAllocatePoolWithTag(PagedPool, sizeof *relations, POOL_TAG);
            if (relations == NULL) {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            /* The system drops this reference when it is done with the relations; without it the
               device's count would fall too low. The structure has room for one object built in,
               so its plain size is enough. */
            ObReferenceObject(c->self);
            relations->Count = 1;
            relations->Objects[0] = c->self;
            irp->IoStatus.Information = (ULONG_PTR)relations;
            status = STATUS_SUCCESS;
        }
        break;
    case IRP_MN_START_DEVICE:
        set_links(c, TRUE);
        KeAcquireSpinLock(&lock, &irql);
        c->started = TRUE;
        KeReleaseSpinLock(&lock, irql);
        /* Signalled last, when the interfaces have been handled and `started` lets opens through,
           so a test can open the child as soon as its plug order is answered. */
        KeSetEvent(&c->started_event, IO_NO_INCREMENT, FALSE);
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE: {
        BOOLEAN gone;
        KeAcquireSpinLock(&lock, &irql);
        c->started = FALSE;
        /* Tells an unplugged child from one the system removes while it is still on the bus. The
           latter keeps its device and registers, so it can be started again. */
        gone = !c->plugged;
        KeReleaseSpinLock(&lock, irql);
        set_links(c, FALSE);
        status = STATUS_SUCCESS;
        /* A surprise removal stops here short of freeing anything, because the removal proper
           still follows and needs the child. */
        if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE && gone) {
            /* Off the bus: this is the end of it. The unplugging order holds a reference. */
            ExFreePoolWithTag(c->registers, POOL_TAG);
            c->registers = NULL;
            KeSetEvent(&c->removed_event, IO_NO_INCREMENT, FALSE);
            /* The IRP must not be touched after completion, and the child not after
               IoDeleteDevice, so this branch returns by itself and does not reach the common
               completion below. */
            irp->IoStatus.Status = status;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            IoDeleteDevice(c->self);
            return status;
        }
        break;
    }
    default:
        break;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* Reports the children now plugged. The system compares the list with the last one: a new device
   gets started, and one that is absent gets removed, which is how plug and unplug take effect. */
static NTSTATUS bus_relations(IRP *irp)
{
    DEVICE_RELATIONS *relations;
    LIST_ENTRY *e;
    ULONG room = 0, i;
    KIRQL irql;

    /* Allocated outside the lock, filled inside it; tried again if children came in between. */
    KeAcquireSpinLock(&lock, &irql);
    for (e = plugged_children.Flink; e != &plugged_children; e = e->Flink)
        ++room;
    KeReleaseSpinLock(&lock, irql);
    for (;;) {
        /* Spare room for children that arrive between counting and filling. With 2 counted there
           is room for 6; if 7 are listed by then, the copy stops short, its references are dropped
           and the next round has room for 10. */
        room += 4;
        relations = ExAllocatePoolWithTag(PagedPool, FIELD_OFFSET(DEVICE_RELATIONS, Objects) +
                                                         room * sizeof(DEVICE_OBJECT *), POOL_TAG);
        if (relations == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        KeAcquireSpinLock(&lock, &irql);
        i = 0;
        for (e = plugged_children.Flink; e != &plugged_children && i < room; e = e->Flink) {
            relations->Objects[i] = CONTAINING_RECORD(e, struct child, entry)->self;
            ObReferenceObject(relations->Objects[i]);
            ++i;
        }
        KeReleaseSpinLock(&lock, irql);
        /* Reaching the list head means that all children fitted. `e` is just compared here, not
           followed, so this is sound without the lock. An empty list gives a count of 0 and
           success. */
        if (e == &plugged_children)
            break;
        while (i > 0)
            ObDereferenceObject(relations->Objects[--i]);
        ExFreePoolWithTag(relations, POOL_TAG);
    }
    relations->Count = i;
    irp->IoStatus.Information = (ULONG_PTR)relations;
    return STATUS_SUCCESS;
}

/* Does nothing if the device is absent, and clears the pointer so that a second call is harmless.
   The link goes first so that it does not name a deleted device. */
static void remove_control_device(void)
{
    UNICODE_STRING link;
    if (control_device == NULL)
        return;
    RtlInitUnicodeString(&link, control_link);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(control_device);
    control_device = NULL;
}

static NTSTATUS bus_pnp(struct bus *bus, IRP *irp, IO_STACK_LOCATION *stack)
{
    NTSTATUS status;

    switch (stack->MinorFunction) {
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (stack->Parameters.QueryDeviceRelations.Type == BusRelations) {
            status = bus_relations(irp);
            irp->IoStatus.Status = status;
            /* On failure the IRP ends here. On success it falls through and is passed down with
               the relations and status in place, as a function driver must do for the drivers
               below. */
            if (!NT_SUCCESS(status)) {
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                return status;
            }
        }
        break;
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        /* The IRP goes down before the teardown because `lower` is needed for the call. After it
           the IRP belongs to others, and just the returned status is used. Clearing `the_bus`
           makes later plug orders fail and lets add_device accept a new bus. */
        status = IoCallDriver(bus->lower, irp);
        remove_control_device();
        the_bus = NULL;
        IoDetachDevice(bus->lower);
        IoDeleteDevice(bus->self);
        return status;
    default:
        break;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(bus->lower, irp);
}

static NTSTATUS wait_ms(KEVENT *event, LONG ms)
{
    LARGE_INTEGER timeout;
    /* A negative timeout is relative, in units of 100 ns: 5000 ms gives -50,000,000. An expired
       wait returns STATUS_TIMEOUT, which counts as a success for NT_SUCCESS, so callers compare
       with STATUS_SUCCESS. */
    timeout.QuadPart = -10000LL * ms;
    return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout);
}

/* Builds the child completely, lists it, then has the system enumerate the bus and waits for the
   start. It blocks, so it must not be called with the lock held. After a timeout the child stays
   listed, and its name remains taken until it is unplugged. */
static NTSTATUS plug(const struct qelt_plug *order)
{
    DEVICE_OBJECT *device;
    struct child *c;
    NTSTATUS status;
    KIRQL irql;
    BOOLEAN taken;

    if (!valid_instance(order->instance))
        return STATUS_INVALID_PARAMETER;
    if (the_bus == NULL)
        return STATUS_DEVICE_NOT_READY;
    /* A device that a bus reports must have a name, and the system makes one up here. Users reach
       the child through its interfaces instead. */
    status = IoCreateDevice(driver_object, sizeof(struct child), NULL, FILE_DEVICE_UNKNOWN,
                            FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    c = device->DeviceExtension;
    zero_bytes(c, sizeof *c);
    c->object.kind = KIND_CHILD;
    c->self = device;
    c->vendor_id = order->vendor_id;
    c->product_id = order->product_id;
    copy_bytes(c->instance, order->instance, QELT_INSTANCE_SIZE);
    KeInitializeEvent(&c->started_event, NotificationEvent, FALSE);
    KeInitializeEvent(&c->removed_event, NotificationEvent, FALSE);
    c->registers = ExAllocatePoolWithTag(NonPagedPool, REGISTER_COUNT, POOL_TAG);
    if (c->registers == NULL) {
        IoDeleteDevice(device);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    zero_bytes(c->registers, REGISTER_COUNT);
    device->Flags &= ~DO_DEVICE_INITIALIZING;

    KeAcquireSpinLock(&lock, &irql);
    /* The search and the insertion share one hold of the lock, so two orders for the same instance
       cannot both succeed. The loser frees a device that nobody else has seen. */
    taken = find_plugged(c->instance) != NULL;
    if (!taken) {
        InsertTailList(&plugged_children, &c->entry);
        c->plugged = TRUE;
    }
    KeReleaseSpinLock(&lock, irql);
    if (taken) {
        ExFreePoolWithTag(c->registers, POOL_TAG);
        IoDeleteDevice(device);
        return STATUS_OBJECT_NAME_COLLISION;
    }

    /* The system enumerates the bus on a thread of its own; answer once it has started the child. */
    ObReferenceObject(device);
    IoInvalidateDeviceRelations(the_bus->pdo, BusRelations);
    status = wait_ms(&c->started_event, PNP_WAIT_MS) == STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_IO_TIMEOUT;
    ObDereferenceObject(device);
    return status;
}

/* Takes a listed child off the bus and waits for the system to remove it. */
static NTSTATUS unplug_child(struct child *c)
{
    /* Expects unlist to have run, and drops the reference taken there, whether or not the wait
       succeeded. `c` lies inside the device object and may be gone after that. */
    DEVICE_OBJECT *device = c->self;
    NTSTATUS status;

    IoInvalidateDeviceRelations(the_bus->pdo, BusRelations);
    status = wait_ms(&c->removed_event, PNP_WAIT_MS) == STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_IO_TIMEOUT;
    ObDereferenceObject(device);
    return status;
}

/* Called with the lock held: unlists the child and keeps it alive for unplug_child. */
static void unlist(struct child *c)
{
    /* Unlisting and clearing `plugged` go together under the lock: the next bus query leaves the
       child out, new opens are refused, and child_pnp knows that the removal is final. */
    RemoveEntryList(&c->entry);
    c->plugged = FALSE;
    ObReferenceObject(c->self);
}

static NTSTATUS unplug(const char *instance)
{
    struct child *c;
    KIRQL irql;

    if (the_bus == NULL)
        return STATUS_DEVICE_NOT_READY;
    KeAcquireSpinLock(&lock, &irql);
    c = find_plugged(instance);
    if (c != NULL)
        unlist(c);
    KeReleaseSpinLock(&lock, irql);
    /* The lock is released before this wait, since bus_relations and child_pnp need it to bring
       the removal about. */
    return c != NULL ? unplug_child(c) : STATUS_NOT_FOUND;
}

static NTSTATUS reset(void)
{
    NTSTATUS result = STATUS_SUCCESS;
    KIRQL irql;
    ULONG i;

    /* Takes one child at a time because the lock cannot be held during the wait. A timeout is
       remembered but does not stop the loop; the child is already unlisted, so it is not met
       again. */
    while (the_bus != NULL) {
        struct child *c = NULL;
        KeAcquireSpinLock(&lock, &irql);
        if (!IsListEmpty(&plugged_children)) {
            c = CONTAINING_RECORD(plugged_children.Flink, struct child, entry);
            unlist(c);
        }
        KeReleaseSpinLock(&lock, irql);
        if (c == NULL)
            break;
        if (!NT_SUCCESS(unplug_child(c)))
            result = STATUS_IO_TIMEOUT;
    }
    KeAcquireSpinLock(&lock, &irql);
    for (i = 0; i < FAILURE_SLOTS; ++i)
        failures[i].armed = FALSE;
    KeReleaseSpinLock(&lock, irql);
    /* Cleared last, so that requests logged while the children were being removed are forgotten
       too. */
    log_clear();
    return result;
}

/* Goes straight to the registers, so these accesses are neither logged nor subject to armed
   failures. A child still in the list has its registers, and the lock keeps it there. `value` is
   left untouched when no child is found. */
static NTSTATUS access_register(const struct qelt_register *order, BOOLEAN write, UCHAR *value)
{
    struct child *c;
    KIRQL irql;

    KeAcquireSpinLock(&lock, &irql);
    c = find_plugged(order->instance);
    if (c != NULL) {
        if (write)
            c->registers[order->reg] = order->value;
        else
            *value = c->registers[order->reg];
    }
    KeReleaseSpinLock(&lock, irql);
    return c != NULL ? STATUS_SUCCESS : STATUS_NOT_FOUND;
}

/* Carries out one order from the tests. Input sizes must match the structure exactly and are
   checked before the buffer is read. Returns inside the switch leave the byte count at the 0 that
   dispatch_ioctl set. */
static NTSTATUS control_ioctl(IRP *irp, IO_STACK_LOCATION *stack)
{
    const ULONG in_len = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out_len = stack->Parameters.DeviceIoControl.OutputBufferLength;
    UCHAR *buffer = irp->AssociatedIrp.SystemBuffer;
    ULONG_PTR information = 0;
    NTSTATUS status;

    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case QELT_CONTROL_PLUG: {
        struct qelt_plug order;
        if (in_len != sizeof order)
            return STATUS_INVALID_PARAMETER;
        /* Buffered I/O uses the same memory for input and output, so orders are copied out before
           they are acted on. */
        copy_bytes(&order, buffer, sizeof order);
        status = plug(&order);
        break;
    }
    case QELT_CONTROL_UNPLUG: {
        struct qelt_instance order;
        if (in_len != sizeof order || !valid_instance(((struct qelt_instance *)buffer)->instance))
            return STATUS_INVALID_PARAMETER;
        copy_bytes(&order, buffer, sizeof order);
        status = unplug(order.instance);
        break;
    }
    case QELT_CONTROL_SET_REGISTER:
    case QELT_CONTROL_GET_REGISTER: {
        const BOOLEAN write = stack->Parameters.DeviceIoControl.IoControlCode == QELT_CONTROL_SET_REGISTER;
        struct qelt_register order;
        UCHAR value = 0;
        /* A read needs room for its one-byte answer. The instance is not validated here: the list
           holds valid names alone, so a malformed one ends in STATUS_NOT_FOUND. */
        if (in_len != sizeof order || (!write && out_len < 1))
            return STATUS_INVALID_PARAMETER;
        copy_bytes(&order, buffer, sizeof order);
        status = access_register(&order, write, &value);
        if (NT_SUCCESS(status) && !write) {
            buffer[0] = value;
            information = 1;
        }
        break;
    }
    case QELT_CONTROL_FAIL_NEXT: {
        struct qelt_failure order;
        if (in_len != sizeof order)
            return STATUS_INVALID_PARAMETER;
        copy_bytes(&order, buffer, sizeof order);
        status = arm_failure(&order);
        break;
    }
    case QELT_CONTROL_READ_LOG:
        status = log_read(buffer, out_len, &information);
        break;
    case QELT_CONTROL_CLEAR_LOG:
        log_clear();
        status = STATUS_SUCCESS;
        break;
    case QELT_CONTROL_RESET:
        status = reset();
        break;
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    irp->IoStatus.Information = information;
    return status;
}

static NTSTATUS complete(IRP *irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    /* Returns the argument and not the field of the IRP, which may already be freed once
       completion has run. */
    return status;
}

static NTSTATUS WINAPI dispatch_create(DEVICE_OBJECT *device, IRP *irp)
{
    struct object *o = device->DeviceExtension;
    struct child *c;
    struct qelt_log_entry entry;
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;

    if (o->kind != KIND_CHILD)
        return complete(irp, o->kind == KIND_CONTROL ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST);
    c = (struct child *)o;
    log_begin(&entry, c, QELT_LOG_OPEN);
    KeAcquireSpinLock(&lock, &irql);
    /* A child that is unplugged or not yet started refuses opens. The refusal is logged as well,
       with its status. */
    if (!(c->plugged && c->started))
        status = STATUS_NO_SUCH_DEVICE;
    KeReleaseSpinLock(&lock, irql);
    entry.status = status;
    log_add(&entry);
    return complete(irp, status);
}

static NTSTATUS WINAPI dispatch_close(DEVICE_OBJECT *device, IRP *irp)
{
    struct object *o = device->DeviceExtension;
    if (o->kind == KIND_CHILD) {
        struct qelt_log_entry entry;
        /* The entry's status stays at the zero set by log_begin, which is STATUS_SUCCESS. Closes
           are logged even after the child has left the bus, since handles can outlive it. */
        log_begin(&entry, (struct child *)o, QELT_LOG_CLOSE);
        log_add(&entry);
    }
    return complete(irp, STATUS_SUCCESS);
}

static NTSTATUS WINAPI dispatch_cleanup(DEVICE_OBJECT *device, IRP *irp)
{
    (void)device;
    return complete(irp, STATUS_SUCCESS);
}

static NTSTATUS WINAPI dispatch_ioctl(DEVICE_OBJECT *device, IRP *irp)
{
    struct object *o = device->DeviceExtension;
    IO_STACK_LOCATION *stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status;

    /* Cleared first because a handler may return early without setting it, and again below so that
       a failed request reports no bytes. */
    irp->IoStatus.Information = 0;
    if (o->kind == KIND_CHILD)
        status = child_ioctl((struct child *)o, irp, stack);
    else if (o->kind == KIND_CONTROL)
        status = control_ioctl(irp, stack);
    else
        status = STATUS_INVALID_DEVICE_REQUEST;
    if (!NT_SUCCESS(status))
        irp->IoStatus.Information = 0;
    return complete(irp, status);
}

static NTSTATUS WINAPI dispatch_pnp(DEVICE_OBJECT *device, IRP *irp)
{
    struct object *o = device->DeviceExtension;
    IO_STACK_LOCATION *stack = IoGetCurrentIrpStackLocation(irp);

    if (o->kind == KIND_BUS)
        return bus_pnp((struct bus *)o, irp, stack);
    if (o->kind == KIND_CHILD)
        return child_pnp((struct child *)o, irp, stack);
    return complete(irp, irp->IoStatus.Status);
}

static NTSTATUS WINAPI dispatch_power(DEVICE_OBJECT *device, IRP *irp)
{
    struct object *o = device->DeviceExtension;
    IO_STACK_LOCATION *stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;

    /* Has to come before the stack location is skipped or the IRP completed. */
    PoStartNextPowerIrp(irp);
    if (o->kind == KIND_BUS) {
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(((struct bus *)o)->lower, irp);
    }
    if (o->kind == KIND_CHILD &&
        (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER))
        status = STATUS_SUCCESS;
    return complete(irp, status);
}

/* Creates the named device and its Win32 link, or leaves neither behind. On failure the pointer is
   reset to NULL, which remove_control_device and later attempts rely on. */
static NTSTATUS create_control_device(void)
{
    UNICODE_STRING name, link;
    struct object *o;
    NTSTATUS status;

    RtlInitUnicodeString(&name, control_name);
    RtlInitUnicodeString(&link, control_link);
    status = IoCreateDevice(driver_object, sizeof(struct object), &name, FILE_DEVICE_UNKNOWN, 0, FALSE,
                            &control_device);
    if (!NT_SUCCESS(status))
        return status;
    o = control_device->DeviceExtension;
    o->kind = KIND_CONTROL;
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(control_device);
        control_device = NULL;
        return status;
    }
    /* The system clears this flag by itself just for devices created in DriverEntry, so here it is
       done by hand, once the device is ready. */
    control_device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

/* Builds the bus on its physical device and undoes the earlier steps if a later one fails. An
   order that arrives before the last step finds `the_bus` NULL and is turned away. */
static NTSTATUS WINAPI add_device(DRIVER_OBJECT *driver, DEVICE_OBJECT *pdo)
{
    DEVICE_OBJECT *device;
    struct bus *bus;
    NTSTATUS status;

    /* One bus: the control device names it. */
    if (the_bus != NULL)
        return STATUS_DEVICE_ALREADY_ATTACHED;
    status = IoCreateDevice(driver, sizeof(struct bus), NULL, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    bus = device->DeviceExtension;
    bus->object.kind = KIND_BUS;
    bus->self = device;
    bus->pdo = pdo;
    status = create_control_device();
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    bus->lower = IoAttachDeviceToDeviceStack(device, pdo);
    if (bus->lower == NULL) {
        remove_control_device();
        IoDeleteDevice(device);
        return STATUS_NO_SUCH_DEVICE;
    }
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    /* Published last, when `pdo` and `lower` are both set. */
    the_bus = bus;
    return STATUS_SUCCESS;
}

static void WINAPI driver_unload(DRIVER_OBJECT *driver)
{
    (void)driver;
    if (log_entries != NULL)
        ExFreePoolWithTag(log_entries, POOL_TAG);
    log_entries = NULL;
}

/* Prepares the lock, list, clock and log before the dispatch table is filled in, since the
   handlers use them without further checks. No device is created here; that waits for add_device. */
NTSTATUS WINAPI DriverEntry(DRIVER_OBJECT *driver, UNICODE_STRING *registry)
{
    (void)registry;
    driver_object = driver;
    KeInitializeSpinLock(&lock);
    InitializeListHead(&plugged_children);
    KeQueryPerformanceCounter(&clock_frequency);
    /* Nonpaged, because entries are read and written with the spin lock held. It takes 1024 * 152
       = 155,648 bytes and is freed by driver_unload. */
    log_entries = ExAllocatePoolWithTag(NonPagedPool, QELT_LOG_CAPACITY * sizeof(struct qelt_log_entry), POOL_TAG);
    if (log_entries == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;

    driver->MajorFunction[IRP_MJ_CREATE] = dispatch_create;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_close;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dispatch_cleanup;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch_ioctl;
    driver->MajorFunction[IRP_MJ_PNP] = dispatch_pnp;
    driver->MajorFunction[IRP_MJ_POWER] = dispatch_power;
    driver->DriverExtension->AddDevice = add_device;
    driver->DriverUnload = driver_unload;
    return STATUS_SUCCESS;
}
