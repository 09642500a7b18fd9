# AddressSanitizer + UndefinedBehaviorSanitizer for the asan preset (host, modules and tests alike).
if(PELK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(PELK_SANITIZE=1)
  # A pixel record shares its object's interface table: KIVDIB_Release(dib) calls the bitmap's
  # Release slot, typed for IBmp*, through the record's table typed for KivDib*. That is the
  # platform's binary interface (one table, two views of one object), so clang's check of
  # function types at indirect calls (gcc has none) is left off; every other check stays on.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-fno-sanitize=function)
  endif()
endif()
