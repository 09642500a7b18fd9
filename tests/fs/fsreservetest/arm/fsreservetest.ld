/* Layout of the fsreservetest device image: linked at 0, one loadable read-and-execute segment
   holding code, constant tables, strings and the relocation targets, plus the dynamic segment
   that describes the symbol, string, hash and relocation tables inside it. */
PHDRS
{
  image PT_LOAD FILEHDR PHDRS FLAGS(5);
  dynamic PT_DYNAMIC FLAGS(4);
}

SECTIONS
{
  . = SIZEOF_HEADERS;
  .hash : { *(.hash) } :image
  .dynsym : { *(.dynsym) }
  .dynstr : { *(.dynstr) }
  .rel.dyn : { *(.rel.dyn) *(.rel.*) }
  .rel.plt : { *(.rel.plt) }
  .plt : { *(.plt) }
  .text : { *(.text .text.*) }
  .ARM.exidx : { *(.ARM.exidx .ARM.exidx.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data.rel.ro : { *(.data.rel.ro.local .data.rel.ro.local.*) *(.data.rel.ro .data.rel.ro.*) }
  .dynamic : { *(.dynamic) } :image :dynamic
  .got : { *(.got.plt) *(.got) } :image
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.interp) *(.gnu.hash) }
}
