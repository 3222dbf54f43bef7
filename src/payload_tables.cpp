/*
 * Gives back the name when some row with exactly that name belongs to a selected product, and
 * nullopt when none does.
 */
#include "payload_tables.hpp"

namespace installer {

std::optional<std::string> selected_product_file(std::span<const Product> products,
                                                 std::string_view name,
                                                 std::span<const ProductFile> table) {
  for (const ProductFile& row : table) {
    if (!product_selected(row.product, products)) continue;
    if (row.name == name) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace installer
