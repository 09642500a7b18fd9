# Warning set shared by every target of the project.
add_library(pelk_warnings INTERFACE)
target_compile_options(pelk_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
  -Wformat=2 -Wimplicit-fallthrough -Wnull-dereference -Wno-missing-field-initializers
  $<$<BOOL:${PELK_WERROR}>:-Werror>)
