/* link.ld: the tiny-model layout of this project's real-mode DOS programs.
 *
 * One segment holds everything, addressed from the PSP: the image starts at 100h with
 * the start-up entry, then code, constant data and data; .bss follows without taking
 * room in the file, then the stack, whose size the link passes as __stack_bytes. The
 * top of the stack is also the program's memory need (the MZ header's allocation and
 * the 4Ah shrink), so it must stay inside the 64 KB segment.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .data : {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
        *(.data .data.*)
    }
    __image_end = .;
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    __stack_top = ALIGN(__bss_end + __stack_bytes, 16);
    /* SP must stay a 16-bit value above the stack's last byte. */
    ASSERT(__stack_top <= 0xFFF0, "code, data, .bss and stack pass the 64 KB segment")

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
        *(.fini_array .fini_array.* .dtors) *(.group)
    }
}
