# The module's sources, shared by the host build and the IA-32 image build, so that the
# same files go into both. Paths are relative to the repository root.
set(PEIM_MODULE_SOURCES
  pei/pei_services_access.cpp
  entry/sa_setup.cpp
  entry/peim_entry.cpp
  entry/notify_descriptors.cpp
  hob/hob_list.cpp
  policy/config_block.cpp
  display/board_ports.cpp
  display/patch_display_table.cpp
  variable/convert_variable_store.cpp
)
# How the IDT register is read and bytes are copied on the target; the host build supplies its
# own seams.
set(PEIM_IA32_SEAM_SOURCES pei/idt_register_ia32.cpp hob/byte_loops_ia32.cpp)
# What the module is compiled as wherever it is built: no exceptions, RTTI or thread-safe statics.
set(PEIM_MODULE_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)
