/*
 * Describes the RT2010 regulator over the WAKE base: CreateParams gives each parameter group a
 * read block and, for writable rows, a write block. Each block carries a command number and a
 * channel word whose bytes select the regulator, the day kind or the graph range, and
 * GetRequestData turns them into the request payload. A read answer is copied into byte images
 * held by the device: per regulator the state, settings, relay, setpoints and graph records, plus
 * the clock, the sensors and the holidays. Every tag of the block then takes its value from the
 * image at its parameter's Index. A write changes one field in that image and sends the whole
 * record as the image holds it, so fields not read since Start go out as zeros. PrepareWriteBlocks
 * turns queued tag writes into enabled write blocks before the base step handles the rest.
 */
#include "drivers/flow/wake/Rt2010Device.h"

#include <cstdio>

#include "drivers/flow/wake/WakeCodec.h"
#include "foundation/ByteUtils.h"
#include "foundation/CodePages.h"
#include "model/DeviceFactory.h"
#include "model/Quality.h"

namespace zorvu {

namespace {

using namespace rt2010;

// One catalogue row. Index is the byte offset of the value in its block's record, Type its variant
// type, and a ReadOnly row gets no write block.
struct TRtRow {
  const char* Name;
  const char* Description;  // nullptr: the name
  bool Scale;
  int16_t Index;
  uint16_t Type;
  bool ReadOnly;
};

// Short names for the variant type codes, so the tables stay narrow.
constexpr uint16_t kInt = varInteger, kByte = varByte, kBool = varBoolean, kWord = varWord;

// Offsets into the command 6 state record: signed 16-bit values at the even offsets 0-20, bytes at
// 22, 23 and 26, and flags at 24, 25 and 27, which is how DecodeAnswer reads them.
constexpr TRtRow kStateRows[] = {
    {"Температура прямой воды", nullptr, true, 0, kInt, true},
    {"Температура обратной воды", nullptr, true, 2, kInt, true},
    {"Температура внутри помещения 1", nullptr, true, 4, kInt, true},
    {"Температура внутри помещения 2", nullptr, true, 6, kInt, true},
    {"Температура внутри помещения средняя", nullptr, true, 8, kInt, true},
    {"Наружная температура", nullptr, true, 10, kInt, true},
    {"Температура из графика", "Текущее значение температуры из графика обратной воды", true, 12, kInt, true},
    {"Текущая уставка", nullptr, true, 14, kInt, true},
    {"Задание", "Задание, текущая требуемая температура канала", true, 16, kInt, true},
    {"Время воздействия", "Время выходного воздействия на задвижку", false, 18, kInt, true},
    {"Дельта", "Текущая дельта", true, 20, kInt, true},
    {"Режим", "Режим канала", false, 22, kByte, true},
    {"Состояние", "Состояние задвижки канала", false, 23, kByte, true},
    {"Обратная вода", "флаг перехода на регулирование по обратной воде (1-по обр.)", false, 24, kBool, true},
    {"Индикатор аварии", nullptr, false, 25, kBool, true},
    {"Режим реле", "Режим работы реле", false, 26, kByte, true},
    {"Состояние насоса", "Текущее состояние насоса", false, 27, kBool, true},
};

// Offsets into the settings record of commands 25 and 26: bytes at 0 and 1, then 16-bit values at
// the even offsets up to 34, of which 8 to 18 are unsigned words.
constexpr TRtRow kSettingsRows[] = {
    {"Режим", "Режим канала", false, 0, kByte, false},
    {"Тип", "Тип регулятора", false, 1, kByte, false},
    {"KP", "Пропорциональный коэффициент", true, 2, kInt, false},
    {"KI", "Интегральный коэффициент", true, 4, kInt, false},
    {"KD", "Дифференциальный коэффициент", true, 6, kInt, false},
    {"Мёртвое время", "Минимальное время воздействия на задвижку (мёртвое время)", true, 8, kWord, false},
    {"Период архивации", nullptr, false, 10, kWord, false},
    {"Перезапись архива", nullptr, false, 12, kWord, false},
    {"Время цикла", "Время цикла для 3х позиционного закона регулирования", false, 14, kWord, false},
    {"Время воздействия", "Постоянное время воздействия для 3х поз. закона регулирования", false, 16, kWord, false},
    {"Зона нечувствительности", "Зона нечувствительности для 3х поз. закона регулирования", false, 18, kWord, false},
    {"Коэффициент 1", "Коэффициент 1 для графика отопления", true, 20, kInt, false},
    {"Коэффициент 2", "Коэффициент 2 для графика отопления", true, 22, kInt, false},
    {"Коэффициент коррекции температуры", "Коэффициент коррекции температуры в помещении для графика", true, 24, kInt,
     false},
    {"Точка излома 1", "Точка излома 1 на графике отопления", true, 26, kInt, false},
    {"Точка излома 2", "Точка излома 2 на графике отопления", true, 28, kInt, false},
    {"Макс тем-ра обратной воды", "Максимально-допустимая температура обратной воды (ГВС)", true, 30, kInt, false},
    {"Мин тем-ра прямой воды", "Минимально-допустимая температура прямой воды (ОТП)", true, 32, kInt, false},
    {"Макс тем-ра прямой воды", "Максимально-допустимая температура прямой воды (ОТП)", true, 34, kInt, false},
};

// Relay record: the mode byte at 0, then 16-bit values at the odd offsets 1 to 9.
constexpr TRtRow kReleRows[] = {
    {"Режим работы реле", nullptr, false, 0, kByte, false},
    {"Температура наружняя", nullptr, true, 1, kInt, false},
    {"Температура прямой воды", nullptr, true, 3, kInt, false},
    {"Температура обратной воды", nullptr, true, 5, kInt, false},
    {"Дельта температуры обратной воды", nullptr, true, 7, kInt, false},
    {"Минимальное время работы реле", nullptr, false, 9, kInt, false},
};

// Clock record in byte order: second, minute, hour, weekday, day, month, year. The weekday is
// read-only, so it is written back only as part of the whole record.
constexpr TRtRow kClockRows[] = {
    {"Секунда", "Текущая секунда", false, 0, kByte, false}, {"Минута", "Текущая минута", false, 1, kByte, false},
    {"Час", "Текущий час", false, 2, kByte, false},         {"День недели", nullptr, false, 3, kByte, true},
    {"День", "Текущий день", false, 4, kByte, false},       {"Месяц", "Текущий месяц", false, 5, kByte, false},
    {"Год", "Текущий год", false, 6, kByte, false},
};

// Per sensor; %d is the sensor number.
constexpr TRtRow kSensorRows[] = {
    {"Температура №%d", "Значение температуры датчика №%d", true, 0, kInt, true},
    {"b №%d", "Значение коеффициента \"b\" датчика №%d", true, 2, kInt, false},
    {"с №%d", "Значение коеффициента \"с\" датчика №%d", true, 4, kInt, false},
    {"Ошибки №%d", "Количество ошибок датчика №%d", false, 6, kByte, true},
};

// Per setpoint entry; %d is the entry number, Index the offset in the entry.
constexpr TRtRow kSetpointRows[] = {
    {"Час №%d", "Час", false, 0, kByte, false},
    {"Минута №%d", "Минуты", false, 1, kByte, false},
    {"Значение №%d", "Значение", true, 2, kInt, false},
    {"Реле №%d", "Реле", false, 4, kBool, false},
};

// Indexed by day kind d, which also becomes channel byte 1 of the setpoint blocks and selects
// their slice of the image.
constexpr const char* kDayNames[kDayKinds] = {"все дни", "понедельник", "вторник", "среда", "четверг",
                                              "пятница", "суббота", "воскресенье", "празд дни"};

// snprintf cuts any result longer than 255 characters.
std::string Printf(const char* AFormat, int AValue) {
  char text[256];
  std::snprintf(text, sizeof text, AFormat, AValue);
  return text;
}
std::string Printf(const char* AFormat, const char* AText, int AValue) {
  char text[256];
  std::snprintf(text, sizeof text, AFormat, AText, AValue);
  return text;
}

// A signed 16-bit field of the record, widened to a 32-bit value.
Value I16(std::span<const uint8_t> ARecord, size_t AOffset) { return Value(int32_t{GetI16(ARecord, AOffset)}); }

}  // namespace

// The base defaults come first, then the device type and permissions replace its settings.
void TRT2010Device::InitDefaults() {
  TWAKEDevice::InitDefaults();
  FDeviceType = dtRT2010;
  FPermissions = ENABLE_EDIT_DEVICE | ENABLE_ADD_TAGSGROUP | ENABLE_POLL_SWITCH | CHANGE_TAGS_GROUP_SETTINGS;
}

std::unique_ptr<TDevice> TRT2010Device::CloneSelf() const {
  auto device = MakeDevice<TRT2010Device>();
  device->Assign(*this);
  return device;
}

// Clears every image after the base start, so decoding and write records begin from zeros rather
// than the last session's bytes.
void TRT2010Device::Start(bool AManual) {
  TWAKEDevice::Start(AManual);
  for (auto& regulator : FRegulators) regulator.fill(0);
  FClock.fill(0);
  for (auto& sensor : FTermoSensors) sensor.fill(0);
  FHolidays.fill(0);
}

// ---------------------------------------------------------------- catalogue

TRT2010Block* TRT2010Device::AddBlock(uint8_t ACmd, uint32_t AChannel, bool AWriteable) {
  // Blocks start disabled; PrepareWriteBlocks enables a write block once it has data.
  auto block = std::make_unique<TRT2010Block>();
  block->SetCmd(ACmd);
  block->SetChannel(AChannel);
  block->SetWriteable(AWriteable);
  block->SetEnable(false);
  block->SetName("Блок");
  TRT2010Block* raw = block.get();
  (AWriteable ? FWriteBlocks : FReadBlocks)->Add(std::move(block));
  return raw;
}

// Each row becomes one TRT2010Param bound to its read block and optional write block.
void TRT2010Device::AddRow(const std::string& AName, const std::string& AGroup, bool AScale, int32_t AIndex,
                           uint16_t AType, const std::string& ADescription, TRT2010Block* ARead,
                           TRT2010Block* AWrite) {
  AddParam(std::make_unique<TRT2010Param>(AName.c_str(), AGroup.c_str(), ADescription.c_str(), AType, AIndex, ARead,
                                          AWrite, AScale));
}

// A null description falls back to the name, as in the row tables.
void TRT2010Device::AddRow(const char* AName, const std::string& AGroup, bool AScale, int32_t AIndex,
                           uint16_t AType, const char* ADescription, TRT2010Block* ARead, TRT2010Block* AWrite) {
  AddRow(std::string(AName), AGroup, AScale, AIndex, AType, std::string(ADescription ? ADescription : AName), ARead,
         AWrite);
}

void TRT2010Device::CreateParams() {
  // The base's own parameters are created before the RT2010 rows.
  TWAKEDevice::CreateParams();
  auto rows = [this](std::span<const TRtRow> ARows, const std::string& AGroup, TRT2010Block* ARead,
                     TRT2010Block* AWrite, int ANumber, int AIndexBase) {
    for (const TRtRow& row : ARows) {
      // A nonzero ANumber is put into the %d of the name and description, while 0 keeps the row
      // text as it is. AIndexBase shifts every row's offset, which places each setpoint entry.
      const std::string name = ANumber ? Printf(row.Name, ANumber) : row.Name;
      const std::string description =
          row.Description ? (ANumber ? Printf(row.Description, ANumber) : row.Description) : name;
      AddRow(name, AGroup, row.Scale, AIndexBase + row.Index, row.Type, description, ARead,
             row.ReadOnly ? nullptr : AWrite);
    }
  };

  const std::string general = "Общие параметры";
  // Index 65535 marks a whole-answer value: the decoders for commands 7 and 9 ignore the index.
  AddRow("Строка информации", general, false, 65535, varOleStr,
         "Информации о типе устройства и версии встроенного программного обеспечения (firmware)",
         AddBlock(kTextCmd, 0, false), nullptr);
  AddRow("Серийный номер", general, false, 65535, kWord, "Серийный номер регулятора", AddBlock(7, 0, false),
         AddBlock(8, 0, true));
  AddRow("Комментарий", general, false, 65535, varOleStr, "Комментарий регулятора", AddBlock(9, 0, false),
         AddBlock(10, 0, true));

  // The channel is the regulator number n counted from 1 in byte 0, and GetRequestData sends n -
  // 1.
  for (uint32_t n = 1; n <= kRegulators; ++n)
    rows(kStateRows, Printf("Состояние регулятора №%d", int(n)), AddBlock(6, n, false), nullptr, 0, 0);
  for (uint32_t n = 1; n <= kRegulators; ++n)
    rows(kSettingsRows, Printf("Настройки регулятора №%d", int(n)), AddBlock(25, n, false), AddBlock(26, n, true), 0,
         0);
  for (uint32_t n = 1; n <= kRegulators; ++n)
    rows(kReleRows, Printf("Состояние реле регулятора №%d", int(n)), AddBlock(13, n, false), AddBlock(14, n, true),
         0, 0);
  // Channel 0: the clock belongs to no regulator.
  rows(kClockRows, "Дата и время", AddBlock(11, 0, false), AddBlock(12, 0, true), 0, 0);

  {
    const std::string group = "Массив праздничных дней";
    TRT2010Block* read = AddBlock(15, 0, false);
    TRT2010Block* write = AddBlock(16, 0, true);
    // Sixteen (day, month) pairs share one read block and one write block; pair k sits at offsets
    // 2(k-1) and 2(k-1)+1, so k = 3 uses 4 and 5.
    for (int k = 1; k <= 16; ++k) {
      const std::string day = Printf("День №%d", k), month = Printf("Месяц №%d", k);
      AddRow(day, group, false, 2 * (k - 1), kByte, day, read, write);
      AddRow(month, group, false, 2 * (k - 1) + 1, kByte, month, read, write);
    }
  }
  // Sensor s goes in channel byte 0, and its number is also put into the row names, since all
  // sensors share one group.
  for (uint32_t s = 1; s <= kSensors; ++s)
    rows(kSensorRows, "Коэффициенты термодатчиков", AddBlock(23, s, false), AddBlock(24, s, true), int(s), 0);

  for (uint32_t n = 1; n <= kRegulators; ++n)
    for (uint32_t d = 0; d < kDayKinds; ++d) {
      const std::string group = Printf("Уставки на %s регулятора №%d", kDayNames[d], int(n));
      // n + 256 * d puts the regulator in byte 0 and the day kind in byte 1; regulator 2 on day
      // kind 3 gives channel 0x0302.
      TRT2010Block* read = AddBlock(17, n + 256 * d, false);
      TRT2010Block* write = AddBlock(18, n + 256 * d, true);
      // Six 5-byte entries per day kind, each holding hour, minute, a 16-bit value and a relay
      // flag. Entry j starts at 5(j-1), so entry 2 has its hour at 5, minute at 6, value at 7-8
      // and relay at 9.
      for (int j = 1; j <= 6; ++j) rows(kSetpointRows, group, read, write, j, 5 * (j - 1));
    }

  for (uint32_t n = 1; n <= kRegulators; ++n) {
    const std::string group = Printf("График обратной воды регулятора №%d", int(n));
    // Byte 1 holds the first graph point counted from 1 and byte 2 the count. The first block
    // covers 25 points starting at point 1, the second 26 points starting at point 26.
    TRT2010Block* read1 = AddBlock(19, n + 256 * 1 + 65536 * 25, false);
    TRT2010Block* write1 = AddBlock(20, n + 256 * 1 + 65536 * 25, true);
    TRT2010Block* read2 = AddBlock(19, n + 256 * 26 + 65536 * 26, false);
    TRT2010Block* write2 = AddBlock(20, n + 256 * 26 + 65536 * 26, true);
    for (int p = 0; p < int(kGraphPoints); ++p) {
      // Point p is Index p in both blocks, and the label shows the outdoor temperature p - 35:
      // point 0 is -35 °C and point 25, the first of the second block, is -10 °C.
      const bool first = p < 25;
      AddRow(Printf("Tнар = %d", p - 35), group, false, p, kInt,
             Printf("Температура обратной воды при температуре наружего воздуха %d °C", p - 35),
             first ? read1 : read2, first ? write1 : write2);
    }
  }
}

// ---------------------------------------------------------------- requests

bool TRT2010Device::GetRequestData(TWAKEBlock* ABlock, std::vector<uint8_t>& AData) {
  // Blocks that are not RT2010 blocks get no payload from this step.
  auto* block = dynamic_cast<TRT2010Block*>(ABlock);
  if (!block) return false;
  const uint8_t b0 = block->ChannelByte(0), b1 = block->ChannelByte(1), b2 = block->ChannelByte(2);
  switch (block->Cmd()) {
    case 6:
    case 13:
    case 23:
    // Regulator-indexed reads send the regulator counted from 0; channel byte 2 gives payload 01.
    case 25: AData = {static_cast<uint8_t>(b0 - 1)}; return true;
    case 7:
    case 9:
    case 11:
    // These reads carry no payload.
    case 15: AData.clear(); return true;
    // Setpoints add the day kind, so regulator 2 on day kind 3 sends 01 03.
    case 17: AData = {static_cast<uint8_t>(b0 - 1), b1}; return true;
    // The graph sends the regulator counted from 0, the first point counted from 0 and the count;
    // the second block of regulator 2 sends 01 19 1A.
    case 19: AData = {static_cast<uint8_t>(b0 - 1), static_cast<uint8_t>(b1 - 1), b2}; return true;
    default: return false;
  }
}

// ---------------------------------------------------------------- answers

uint16_t TRT2010Device::DecodeAnswer(std::span<const uint8_t> AFrame, TWAKEBlock* ABlock) {
  // The echo block is the base's own.
  auto* block = dynamic_cast<TRT2010Block*>(ABlock);
  // A failed cast means the block is one of the base's own, so the base decodes it.
  if (!block) return TWAKEDevice::DecodeAnswer(AFrame, ABlock);
  const std::span<const uint8_t> data = wake::FrameData(AFrame);
  // The regulator or sensor index counted from 0. It is 0 when channel byte 0 is 0, as for the
  // clock, holidays and texts, so those blocks never read below zero.
  const size_t unit = block->ChannelByte(0) ? block->ChannelByte(0) - 1u : 0u;
  // Fixed-size records must match exactly; a longer or shorter answer fails with the
  // device-failure quality and leaves the image untouched.
  auto sized = [&](size_t ASize) { return data.size() == ASize; };
  // Every tag of the block takes the value its index gives.
  auto each = [&](auto AValueAt) {
    for (int i = 0; i < ABlock->Tags().Count(); ++i) {
      auto* tag = dynamic_cast<TParamTag*>(ABlock->Tags().GetItem(i));
      if (tag && tag->Param()) tag->SetValue(AValueAt(tag->Param()->Index()));
    }
  };
  switch (block->Cmd()) {
    case 6: {
      // The size and the regulator are both checked before copying, so the copy stays inside the
      // state slice of that regulator's image.
      if (!sized(kStateSize) || unit >= kRegulators) return QualityDeviceFailure;
      std::span<uint8_t> state(FRegulators[unit].data() + regulator::kState, kStateSize);
      std::copy(data.begin(), data.end(), state.begin());
      each([&](int32_t AIndex) -> Value {
        if (AIndex >= 0 && AIndex <= 20 && AIndex % 2 == 0) return I16(state, size_t(AIndex));
        if (AIndex == 22 || AIndex == 23 || AIndex == 26) return Value(state[size_t(AIndex)]);
        if (AIndex == 24 || AIndex == 25 || AIndex == 27) return Value(state[size_t(AIndex)] != 0);
        return Value::Null();
      });
      return QualityGood;
    }
    case 7:
      if (!sized(2)) return QualityDeviceFailure;
      // The serial number is one unsigned 16-bit value, whatever the tag's index.
      each([&](int32_t) { return Value(GetU16(data, 0)); });
      return QualityGood;
    case 9: {
      // Text up to the first zero byte, converted from ANSI. Any answer length is accepted here.
      std::string text(data.begin(), data.end());
      text = text.substr(0, text.find('\0'));
      const Value value(AnsiToUtf8(text));
      each([&](int32_t) { return value; });
      return QualityGood;
    }
    case 11:
      if (!sized(kClockSize)) return QualityDeviceFailure;
      // Clock bytes arrive in BCD and are stored as binary: 0x59 becomes 59. The write re-encodes
      // them.
      for (size_t i = 0; i < kClockSize; ++i) FClock[i] = BcdToByte(data[i]);
      each([&](int32_t AIndex) {
        return AIndex >= 0 && AIndex < int(kClockSize) ? Value(FClock[size_t(AIndex)]) : Value::Null();
      });
      return QualityGood;
    case 13: {
      if (!sized(kReleSize) || unit >= kRegulators) return QualityDeviceFailure;
      std::span<uint8_t> rele(FRegulators[unit].data() + regulator::kRele, kReleSize);
      std::copy(data.begin(), data.end(), rele.begin());
      each([&](int32_t AIndex) -> Value {
        if (AIndex == 0) return Value(rele[0]);
        if (AIndex >= 1 && AIndex <= 9 && AIndex % 2 == 1) return I16(rele, size_t(AIndex));
        return Value::Null();
      });
      return QualityGood;
    }
    case 15:
      if (!sized(kHolidaysSize)) return QualityDeviceFailure;
      // Holiday bytes are kept raw: day and month at alternating offsets.
      std::copy(data.begin(), data.end(), FHolidays.begin());
      each([&](int32_t AIndex) {
        return AIndex >= 0 && AIndex < int(kHolidaysSize) ? Value(FHolidays[size_t(AIndex)]) : Value::Null();
      });
      return QualityGood;
    case 17: {
      // Channel byte 1 is the day kind, whose slice begins kDaySize bytes further for each kind.
      const size_t day = block->ChannelByte(1);
      if (!sized(kDaySize) || unit >= kRegulators || day >= kDayKinds) return QualityDeviceFailure;
      std::span<uint8_t> entries(FRegulators[unit].data() + regulator::kSetPoints + day * kDaySize, kDaySize);
      std::copy(data.begin(), data.end(), entries.begin());
      each([&](int32_t AIndex) -> Value {
        if (AIndex < 0 || AIndex >= int(kDaySize)) return Value::Null();
        // The offset modulo 5 is the field inside an entry: 0 hour, 1 minute, 2 a 16-bit value, 4
        // the relay flag. Offset 3 is the value's second byte, so it is Null.
        switch (AIndex % 5) {
          case 0:
          case 1: return Value(entries[size_t(AIndex)]);
          case 2: return I16(entries, size_t(AIndex));
          case 4: return Value(entries[size_t(AIndex)] != 0);
          default: return Value::Null();
        }
      });
      return QualityGood;
    }
    case 19: {
      const size_t first = block->ChannelByte(1), count = block->ChannelByte(2);
      // The answer must hold at least 2 * count bytes, and the range must fit the graph; extra
      // bytes are ignored.
      if (data.size() < 2 * count || unit >= kRegulators || first < 1 || first - 1 + count > kGraphPoints)
        return QualityDeviceFailure;
      std::span<uint8_t> graph(FRegulators[unit].data() + regulator::kGraph, 2 * kGraphPoints);
      // Copied at 2(first - 1), so the second block (first point 26) fills the graph from byte 50.
      // Points of the other block keep what the image had.
      std::copy(data.begin(), data.begin() + long(2 * count), graph.begin() + long(2 * (first - 1)));
      each([&](int32_t AIndex) {
        return AIndex >= 0 && AIndex < int(kGraphPoints) ? I16(graph, 2 * size_t(AIndex)) : Value::Null();
      });
      return QualityGood;
    }
    case 23: {
      if (!sized(kSensorSize) || unit >= kSensors) return QualityDeviceFailure;
      TSensor& sensor = FTermoSensors[unit];
      std::copy(data.begin(), data.end(), sensor.begin());
      each([&](int32_t AIndex) -> Value {
        // Sensor record: signed 16-bit temperature, b and c at 0, 2 and 4, and an error count byte
        // at 6.
        if (AIndex == 0 || AIndex == 2 || AIndex == 4) return I16(sensor, size_t(AIndex));
        if (AIndex == 6) return Value(sensor[6]);
        return Value::Null();
      });
      return QualityGood;
    }
    case 25: {
      if (!sized(kSettingsSize) || unit >= kRegulators) return QualityDeviceFailure;
      std::span<uint8_t> settings(FRegulators[unit].data() + regulator::kSettings, kSettingsSize);
      std::copy(data.begin(), data.end(), settings.begin());
      each([&](int32_t AIndex) -> Value {
        if (AIndex == 0 || AIndex == 1) return Value(settings[size_t(AIndex)]);
        // Odd offsets and offsets past 34 are Null. Offsets 8 to 18 are unsigned words and the
        // remaining even ones signed, matching the types of kSettingsRows.
        if (AIndex % 2 != 0 || AIndex > 34) return Value::Null();
        if (AIndex >= 8 && AIndex <= 18) return Value(GetU16(settings, size_t(AIndex)));
        return I16(settings, size_t(AIndex));
      });
      return QualityGood;
    }
    case 8:
    case 21: return QualityDeviceFailure;
    // Every other command goes to the base, including the write commands 10, 12, 14, 16, 18, 20,
    // 24 and 26.
    default: return TWAKEDevice::DecodeAnswer(AFrame, ABlock);
  }
}

// ---------------------------------------------------------------- writes

bool TRT2010Device::EncodeWrite(TParamTag* ATag, std::vector<uint8_t>& AData) {
  auto* block = dynamic_cast<TRT2010Block*>(ATag->Param()->WriteBlock());
  // A parameter whose write block is not an RT2010 block is refused.
  if (!block) return false;
  const size_t index = static_cast<size_t>(ATag->Param()->Index());
  const uint8_t b0 = block->ChannelByte(0);
  const size_t unit = b0 ? b0 - 1u : 0u;
  // The comment is sent as a zero-padded 32-byte field after conversion to ANSI.
  if (block->Cmd() == 10) {
    std::string text = Utf8ToAnsi(ATag->GetWriteValue().AsString());
    if (text.size() > kHolidaysSize) text.resize(kHolidaysSize);
    AData.assign(32, 0);
    std::copy(text.begin(), text.end(), AData.begin());
    return true;
  }
  // The written value is cut down to the field width: 300 gives byte 44 and word 300.
  const int64_t value = ATag->GetWriteValue().AsInt64();
  const auto byte = static_cast<uint8_t>(value);
  const auto word = static_cast<uint16_t>(value);
  const bool regulatorCmd = block->Cmd() == 14 || block->Cmd() == 18 || block->Cmd() == 20 || block->Cmd() == 26;
  // Regulator-indexed writes are refused before they touch FRegulators when the regulator is out
  // of range.
  if (regulatorCmd && unit >= kRegulators) return false;
  switch (block->Cmd()) {
    // The serial number is sent low byte first, with no image.
    case 8: AData = {byte, static_cast<uint8_t>(word >> 8)}; return true;
    case 12:
      if (index >= kClockSize) return false;
      // Only the written field changes; the whole record then goes out in BCD, so writing minute
      // 45 sends 0x45 among the other fields as last read.
      FClock[index] = byte;
      AData.assign(FClock.begin(), FClock.end());
      for (uint8_t& b : AData) b = ByteToBcd(b);
      return true;
    case 14: {
      std::span<uint8_t> rele(FRegulators[unit].data() + regulator::kRele, kReleSize);
      // The mode byte is at 0 and the 16-bit values at odd offsets up to 9; any other index is
      // refused before anything is sent.
      if (index == 0)
        rele[0] = byte;
      else if (index % 2 == 1 && index <= 9)
        PutU16(rele, index, word);
      else
        return false;
      // The payload is the regulator counted from 0 followed by the whole relay record.
      AData = {static_cast<uint8_t>(unit)};
      AData.insert(AData.end(), rele.begin(), rele.end());
      return true;
    }
    case 16:
      if (index >= kHolidaysSize) return false;
      FHolidays[index] = byte;
      // The whole holiday array is sent, with no regulator byte.
      AData.assign(FHolidays.begin(), FHolidays.end());
      return true;
    case 18: {
      const size_t day = block->ChannelByte(1);
      if (day >= kDayKinds || index >= kDaySize) return false;
      std::span<uint8_t> entries(FRegulators[unit].data() + regulator::kSetPoints + day * kDaySize, kDaySize);
      switch (index % 5) {
        case 0:
        case 1: entries[index] = byte; break;
        case 2: PutU16(entries, index, word); break;
        // Any nonzero value is written as relay flag 1.
        case 4: entries[index] = value != 0 ? 1 : 0; break;
        default: return false;
      }
      // The payload is the regulator, then the day kind, then all entries of that day.
      AData = {static_cast<uint8_t>(unit), static_cast<uint8_t>(day)};
      AData.insert(AData.end(), entries.begin(), entries.end());
      return true;
    }
    case 20: {
      const size_t first = block->ChannelByte(1), count = block->ChannelByte(2);
      if (index >= kGraphPoints || first < 1 || first - 1 + count > kGraphPoints) return false;
      std::span<uint8_t> graph(FRegulators[unit].data() + regulator::kGraph, 2 * kGraphPoints);
      // The point is stored in the image at 2 * index, but only this block's range is sent: the
      // first point counted from 0, the count, then 2 * count bytes.
      PutU16(graph, 2 * index, word);
      AData = {static_cast<uint8_t>(unit), static_cast<uint8_t>(first - 1), static_cast<uint8_t>(count)};
      AData.insert(AData.end(), graph.begin() + long(2 * (first - 1)), graph.begin() + long(2 * (first - 1 + count)));
      return true;
    }
    case 24: {
      // Only the b and c coefficients can be written; the payload carries the sensor index and the
      // four bytes 2 to 5 that hold them.
      if (unit >= kSensors || (index != sensor::kB && index != sensor::kC)) return false;
      TSensor& sensor = FTermoSensors[unit];
      PutU16(sensor, index, word);
      AData = {static_cast<uint8_t>(unit), sensor[2], sensor[3], sensor[4], sensor[5]};
      return true;
    }
    case 26: {
      std::span<uint8_t> settings(FRegulators[unit].data() + regulator::kSettings, kSettingsSize);
      // Bytes 0 and 1 are set directly; even offsets up to 34 take a 16-bit value. The record is
      // sent whole after the regulator byte.
      if (index <= 1)
        settings[index] = byte;
      else if (index % 2 == 0 && index <= 34)
        PutU16(settings, index, word);
      else
        return false;
      AData = {static_cast<uint8_t>(unit)};
      AData.insert(AData.end(), settings.begin(), settings.end());
      return true;
    }
    default: return false;
  }
}

void TRT2010Device::PrepareWriteBlocks() {
  // i advances only for a tag that is kept, because Delete shifts the later tags down.
  for (int i = 0; i < FWriteTags->Count();) {
    auto* tag = dynamic_cast<TParamTag*>(FWriteTags->GetItem(i));
    std::vector<uint8_t> data;
    bool encoded = false;
    try {
      encoded = tag && tag->Param() && tag->Param()->WriteBlock() && EncodeWrite(tag, data);
    } catch (const std::exception& error) {
      // A conversion error thrown while encoding is logged, and the tag stays for the base step.
      MessageString(error.what());
    }
    if (!encoded) {
      ++i;  // refused by the base step
      continue;
    }
    TBlock* block = tag->Param()->WriteBlock();
    // When two tags of one block are queued, the later one overwrites the buffer. For the
    // image-based commands that buffer is built from an image already holding the earlier change,
    // so it carries both.
    block->SetWriteBuff(data.data(), static_cast<uint32_t>(data.size()));
    block->SetEnable(true);
    block->SetLastPollTime(0);
    FWriteTags->Delete(i);
  }
  // The base step then handles the tags left in FWriteTags.
  TWAKEDevice::PrepareWriteBlocks();
}

}  // namespace zorvu
