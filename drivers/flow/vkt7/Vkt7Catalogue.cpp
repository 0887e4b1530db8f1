/*
 * Builds the VKT-7 parameter catalogue from Vkt7Params on the first call and returns that same
 * instance on every later call.
 */
#include "drivers/flow/vkt7/Vkt7Catalogue.h"

namespace zorvu {

const ParamCatalogue<TVkt7ParamRow>& Vkt7Catalogue() {
  static const ParamCatalogue<TVkt7ParamRow> catalogue(Vkt7Params);
  return catalogue;
}

}  // namespace zorvu
