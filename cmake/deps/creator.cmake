# Emoji image hosts of the creator page, handed to the interface with the shell's links.
set(QUILLMARSH_EMOJI_CDN_TWEMOJI "https://cdnjs.cloudflare.com" CACHE STRING "Image host of the Twemoji set")
set(QUILLMARSH_EMOJI_CDN "https://cdn.jsdelivr.net" CACHE STRING "Image host of the other emoji sets")
set(QUILLMARSH_EMOJI_FLUENT_OWNER "shuding" CACHE STRING "Repository owner in the two Fluent emoji addresses")
target_compile_definitions(quillmarsh_shell PRIVATE
  QUILLMARSH_EMOJI_CDN_TWEMOJI="${QUILLMARSH_EMOJI_CDN_TWEMOJI}"
  QUILLMARSH_EMOJI_CDN="${QUILLMARSH_EMOJI_CDN}"
  QUILLMARSH_EMOJI_FLUENT_OWNER="${QUILLMARSH_EMOJI_FLUENT_OWNER}")
