/*
 * Provides the catalogue views of five device families. Each family has a Describe overload that
 * copies its own row type into a TParamInfo. ViewOf wraps a device of the expected class in a
 * TParamCatalogueViewOf, together with the matching Describe and the tag getter that yields the
 * bound name. A device of any other class yields null, so a caller can try the makers one after
 * another.
 */
#include "gui/editors/ParamCatalogueView.h"

#include "drivers/flow/vkt7/VKT7Device.h"
#include "drivers/meters/ElectricCounter.h"
#include "drivers/meters/mercury200/Mercury200Device.h"
#include "drivers/meters2/iec61107/Iec61107Device.h"
#include "model/ParamsDevice.h"

namespace zorvu::gui {

namespace {

// This row keeps only a ReadOnly flag, which maps to atRead or atFull; the two block flags stay
// false.
TParamInfo Describe(const TMercuryParam& ARow) {
  return {.FullName = ARow.FullName(), .Name = ARow.Name, .Group = ARow.Group, .Description = ARow.Description,
          .ReadOnly = ARow.ReadOnly, .RowAccess = ARow.ReadOnly ? atRead : atFull};
}

// The access value is cast straight to TTagAccessType, so the two enums' values must line up. A
// block number of 0 means no such block.
TParamInfo Describe(const TMerc200Param& ARow) {
  return {.FullName = ParamCatalogue<TMerc200Param>::FullName(ARow), .Name = ARow.Name, .Group = ARow.Group,
          .Description = ARow.Description, .ReadOnly = ARow.Access == maRead,
          .RowAccess = static_cast<TTagAccessType>(ARow.Access), .HasReadBlock = ARow.ReadBlock != 0,
          .HasWriteBlock = ARow.WriteBlock != 0};
}

// Every row of this family is read-only and has a read block.
TParamInfo Describe(const TVKT7Param& AParam) {
  const TVkt7ParamRow& row = AParam.Row();
  return {.FullName = AParam.FullName(), .Name = row.Name, .Group = row.Group, .Description = row.Description,
          .ReadOnly = true, .RowAccess = atRead, .HasReadBlock = true};
}

TParamInfo Describe(const TIEC61107Param& ARow) {
  return {.FullName = ARow.FullName(), .Name = ARow.Name, .Group = ARow.Group, .Description = ARow.Description,
          .ReadOnly = ARow.ReadOnly, .RowAccess = ARow.ReadOnly ? atRead : atFull};
}

// Blocks are reported by pointer, where null means no such block; only this family carries
// PollOnce.
TParamInfo Describe(const TParam& AParam) {
  const bool read = AParam.ReadBlock() != nullptr, write = AParam.WriteBlock() != nullptr;
  return {.FullName = AParam.FullName(), .Name = AParam.Name(), .Group = AParam.GroupName(),
          .Description = AParam.Description(), .ReadOnly = AParam.ReadOnly(),
          .RowAccess = AParam.ReadOnly() ? atRead : atFull, .HasReadBlock = read, .HasWriteBlock = write,
          .PollOnce = AParam.PollOnce()};
}

template <class TDev, class TTagT, class TRow>
std::unique_ptr<IParamCatalogueView> ViewOf(const TDevice* ADevice, const std::string& (TTagT::*ABound)() const) {
  const auto* device = dynamic_cast<const TDev*>(ADevice);
  if (!device) return nullptr;
  return std::make_unique<TParamCatalogueViewOf<TDev, TTagT>>(
      *device, static_cast<TParamInfo (*)(const TRow&)>(&Describe), ABound);
}

}  // namespace

std::unique_ptr<IParamCatalogueView> MercuryCatalogueView(const TDevice* ADevice) {
  // Each maker pairs a family's device, tag and row classes with the tag getter that returns the
  // bound name.
  return ViewOf<TElectricCounter, TMercuryTag, TMercuryParam>(ADevice, &TMercuryTag::IntName);
}

std::unique_ptr<IParamCatalogueView> Merc200CatalogueView(const TDevice* ADevice) {
  return ViewOf<TMercury20x, TMerc200Tag, TMerc200Param>(ADevice, &TMerc200Tag::IntName);
}

std::unique_ptr<IParamCatalogueView> Vkt7CatalogueView(const TDevice* ADevice) {
  return ViewOf<TVKT7Device, TVKT7Tag, TVKT7Param>(ADevice, &TVKT7Tag::InternalName);
}

std::unique_ptr<IParamCatalogueView> Iec61107CatalogueView(const TDevice* ADevice) {
  return ViewOf<TIEC61107Device, TIEC61107Tag, TIEC61107Param>(ADevice, &TIEC61107Tag::ParamName);
}

std::unique_ptr<IParamCatalogueView> ParamsDeviceCatalogueView(const TDevice* ADevice) {
  return ViewOf<TParamsDevice, TParamTag, TParam>(ADevice, &TParamTag::InternalName);
}

}  // namespace zorvu::gui
