# AddressSanitizer + UndefinedBehaviorSanitizer for the asan preset (host, modules and tests alike).
if(PELK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(PELK_SANITIZE=1)
endif()
