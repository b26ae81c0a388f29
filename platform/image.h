// Which executable this object set is built for.
#pragma once

enum class image_kind { bld, fwprog, bst };

#if defined(KESTREL_IMAGE_BST)
inline constexpr image_kind kImage = image_kind::bst;
#elif defined(KESTREL_IMAGE_FWPROG)
inline constexpr image_kind kImage = image_kind::fwprog;
#else
inline constexpr image_kind kImage = image_kind::bld;
#endif
