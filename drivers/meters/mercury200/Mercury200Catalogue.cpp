/*
 * Builds one catalogue for each of the three TMerc200Kind kinds from literal tables and generator
 * loops, and hands out the built one by kind. TBuilder appends group names, request blocks and
 * rows straight into a TMerc200Catalogue. Each row goes to the group last opened or entered. Block
 * ids are 1-based, so 0 in a row means no block. The 203 and 206 kinds extend the 200 rows, and
 * the 206 also gets every 203 row. Build fills Index only after all rows are in.
 */
#include "drivers/meters/mercury200/Mercury200Catalogue.h"

#include <fmt/format.h>

#include <array>
#include <memory>

namespace zorvu {

namespace {

// A literal row. Share: consecutive rows with the same non-zero run share that run's blocks
// (a read block when the run reads, a write block when it writes); 0 gives the row its own.
struct TLiteralRow {
  const char* Name;
  const char* Description;  // nullptr: the name
  uint8_t Read, Write, Sub, Index, Bit;
  uint8_t VType;
  TMerc200Access Access;
  uint8_t Share;
};

// One-letter access aliases keep the table rows short.
constexpr TMerc200Access F = maFull, R = maRead, W = maWrite;

constexpr const char* kOptoDescription =
    "Функциональное назначение выходного ключа импульсного выхода: "
    "0 - телеметрический выход 5000 имп/кВт*ч, "
    "1 - телеметрический выход 10000 имп/кВт*ч, "
    "2 - выход частоты встроенного кварца поделенной на 8, "
    "3 -\tуправление нагрузкой";

// Rows every kind gets; rows sharing a run number, such as the version number and date, read
// through one 0x28 block.
constexpr TLiteralRow kCommon200[] = {
    {"Групповой адрес", nullptr, 0x20, 0x01, 0, 0, 0, 19, F, 0},
    {"Лимит мощности", "Лимит мощности, кВт", 0x22, 0x03, 0, 0, 0, 5, F, 0},
    {"Лимит энергии", "Лимит энергии за месяц, кВт", 0x23, 0x04, 0, 0, 0, 18, F, 0},
    {"Текущая мощность", "Текущая мощность в нагрузке, кВт", 0x26, 0, 0, 0, 0, 5, R, 0},
    {"Номер версии", "Номер версии программного обеспечения", 0x28, 0, 0, 0, 0, 8, R, 1},
    {"Дата версии", "Дата версии прошивки", 0x28, 0, 0, 2, 0, 7, R, 1},
    {"Напряжение на литиевой батарее", "Напряжение на литиевой батарее, В", 0x29, 0, 0, 0, 0, 5, R, 0},
    {"Время отключения", "Время последнего отключения напряжения", 0x2B, 0, 0, 0, 0, 7, R, 0},
    {"Время включения", "Время последнего включения напряжения", 0x2C, 0, 0, 0, 0, 7, R, 0},
    {"Функция выходного оптрона", kOptoDescription, 0x2D, 0x07, 0, 0, 0, 17, F, 0},
    {"C" "ерийный номер", nullptr, 0x2F, 0, 0, 0, 0, 19, R, 0},
};

// Rows the 203 and 206 kinds add; run 3, for example, gives its four rows one 0x68 read block and
// one 0x0F write block.
constexpr TLiteralRow kCommon203[] = {
    {"Время вскрытия крышки", "Время последнего вскрытия крышки счётчика", 0x61, 0, 0, 0, 0, 7, R, 0},
    {"Время закрытия крышки", "Время последнего закрытия крышки счётчика", 0x62, 0, 0, 0, 0, 7, R, 0},
    {"Напряжение", "Напряжение, В", 0x63, 0, 0, 0, 0, 5, R, 1},
    {"Ток", "Ток, А", 0x63, 0, 0, 2, 0, 5, R, 1},
    {"Мощность", "Мощность, Вт", 0x63, 0, 0, 4, 0, 5, R, 1},
    {"Счётчик с 2 датчиками", nullptr, 0x65, 0, 0, 0, 0, 11, R, 2},
    {"Счётчик с реле", nullptr, 0x65, 0, 0, 1, 0, 11, R, 2},
    {"Дата изготовления", "Дата изготовления счётчика", 0x66, 0, 0, 0, 0, 7, R, 0},
    {"Порог сравнения лимита мощности", "Порог сравнения счётчика секунд превышения лимита мощности", 0x68, 0x0F, 0, 0,
     0, 17, F, 3},
    {"Время индикации OFF", "Время индикации OFF в циклах индикации после срабатывания", 0x68, 0x0F, 0, 1, 0, 17, F, 3},
    {"Счётчик превышения", "Состояние счётчика превышения: 0(false) - сброс счётчика, 1(true) - вычитание", 0x68,
     0x0F, 0, 1, 7, 11, F, 3},
    {"Ожидание потребления",
     "До начала сматывания счётчика циклов индикации: 0(false) - ожидается начало потребления, 1(true) - не ожидается",
     0x68, 0x0F, 0, 1, 6, 11, F, 3},
    {"Время под напряжением", "Время нахождения счётчика под напряжением, ч", 0x69, 0, 0, 0, 0, 19, R, 4},
    {"Время без напряжения", "Время нахождения счётчика без напряжения, ч", 0x69, 0, 0, 3, 0, 19, R, 4},
    {"Время последней параметризации параметров", nullptr, 0x6B, 0, 0, 0, 0, 7, R, 0},
    {"Управление по лимиту", "Режим управления реле. Управление по лимиту", 0x6D, 0x71, 0, 0, 0, 11, F, 5},
    {"Включение реле", "True - включение реле. False - выключение реле.", 0x6D, 0x71, 0, 1, 0, 11, F, 5},
    {"Эмуляция кнопок", "Режим управления реле. Эмуляция нажатия кнопок.", 0x6D, 0x71, 0, 2, 0, 11, F, 5},
    {"Разрешение модема PLC2", "Флаг разрешения модема PLC2", 0x80, 0x74, 0, 0, 0, 11, F, 0},
    {"Частота сети", "Частота сети, Гц", 0x81, 0, 0, 0, 0, 5, R, 6},
    {"Неравенство токов", "Флаг неравенства токов", 0x81, 0, 0, 3, 0, 11, R, 6},
    {"Обратная энергия", "Флаг обратной энергии", 0x81, 0, 0, 3, 1, 11, R, 6},
    {"Множитель таймаута", nullptr, 0x82, 0x75, 0, 0, 0, 17, F, 0},
    {"Сброс защёлки", nullptr, 0, 0x0C, 0, 0, 0, 11, W, 0},
};

// Only the 206 kind adds this row.
constexpr TLiteralRow kCommon206[] = {
    {"Рективная мощность", "Реактивная мощность", 0x86, 0, 0, 0, 0, 5, R, 0},
};

// The day-of-week row has no write command, so within run 1 it gets only the run's read block.
constexpr TLiteralRow kCalendar[] = {
    {"Дата и время", "Текущие дата и время", 0x21, 0x02, 0, 0, 0, 7, F, 1},
    {"День недели", nullptr, 0x21, 0, 0, 0, 0, 17, R, 1},
    {"Часы", "Текущий час", 0x21, 0x02, 0, 1, 0, 17, F, 1},
    {"Минуты", "Текущая минута", 0x21, 0x02, 0, 2, 0, 17, F, 1},
    {"Секунды", "Текущая секунда", 0x21, 0x02, 0, 3, 0, 17, F, 1},
    {"День", "День месяца (1 - 31)", 0x21, 0x02, 0, 4, 0, 17, F, 1},
    {"Месяц", "Месяц (1 - 12)", 0x21, 0x02, 0, 5, 0, 17, F, 1},
    {"Год", "Последние две цифры года", 0x21, 0x02, 0, 6, 0, 18, F, 1},
    {"Флаг сезонного времени", nullptr, 0x24, 0x05, 0, 0, 0, 11, F, 0},
    {"Флаг коррекции времени", nullptr, 0x25, 0x06, 0, 0, 0, 17, F, 0},
};

constexpr TLiteralRow kDisplay200[] = {
    {"Время индикации суммы", "Время индикации не текущих тарифов и суммы", 0x67, 0x0D, 0, 0, 0, 17, F, 1},
    {"Время индикации тарифа", "Время индикации текущего тарифа", 0x67, 0x0D, 0, 1, 0, 17, F, 1},
    {"Время индикации мощности", "Время индикации мощности, времени и даты", 0x67, 0x0D, 0, 2, 0, 17, F, 1},
    {"Время индикации кнопки", "Время индикации после нажатия кнопки", 0x67, 0x0D, 0, 3, 0, 17, F, 1},
    {"Индикация тарифа 1", "Разрешает индикацию тарифа №1", 0x2A, 0x09, 0, 0, 0, 11, F, 2},
    {"Индикация тарифа 2", "Разрешает индикацию тарифа №2", 0x2A, 0x09, 0, 0, 1, 11, F, 2},
    {"Индикация тарифа 3", "Разрешает индикацию тарифа №3", 0x2A, 0x09, 0, 0, 2, 11, F, 2},
    {"Индикация тарифа 4", "Разрешает индикацию тарифа №4", 0x2A, 0x09, 0, 0, 3, 11, F, 2},
    {"Индикация суммы", "Разрешает индикацию суммы", 0x2A, 0x09, 0, 0, 4, 11, F, 2},
    {"Индикация мощности", "Разрешает индикацию мощности", 0x2A, 0x09, 0, 0, 5, 11, F, 2},
    {"Индикация времени", "Разрешает индикацию времени", 0x2A, 0x09, 0, 0, 6, 11, F, 2},
    {"Индикация даты", "Разрешает индикацию даты", 0x2A, 0x09, 0, 0, 7, 11, F, 2},
};

constexpr TLiteralRow kDisplay203[] = {
    {"Индикация тарифного расписания", "Разрешает индикацию тарифного расписания", 0x6A, 0x70, 0, 0, 0, 11, F, 1},
    {"Индикация U, I, F", "Разрешает индикацию тарифного U, I, F", 0x6A, 0x70, 0, 0, 1, 11, F, 1},
    {"Индикация максимумов", "Разрешает индикацию максимумов со сбросом", 0x6A, 0x70, 0, 0, 3, 11, F, 1},
    {"Индикация наработки счётчика", "Разрешает индикацию наработки счётчика", 0x6A, 0x70, 0, 0, 4, 11, F, 1},
    {"Индикация наработки батареи", "Разрешает индикацию наработки батареи", 0x6A, 0x70, 0, 0, 5, 11, F, 1},
    {"Индикация лимита мощности", "Разрешает индикацию лимита мощности", 0x6A, 0x70, 0, 0, 6, 11, F, 1},
    {"Индикация лимита энергии", "Разрешает индикацию лимита энергии", 0x6A, 0x70, 0, 0, 7, 11, F, 1},
    {"Заморозка индикации", "Заморозка обновления индикации (0-нет заморозки), сек.", 0x6A, 0x70, 0, 1, 0, 17, F, 1},
    {"Индикация под батарейкой", "Флаг разрешения индикации под батарейкой", 0x6F, 0x73, 0, 0, 0, 11, F, 0},
};

// Maximums: per kind the four read rows and the two reset rows.
struct TMaximumKind {
  // Entries 0 to 3 are the read rows (value, date, value, date), and 4 and 5 are the two reset
  // rows.
  const char* Names[6];
  const char* Descriptions[6];
};
constexpr TMaximumKind kMaximums[] = {
    {{"Напряжение несбр", "Дата напр несбр", "Напряжение сбр", "Дата напр сбр", "Сброс напр", "Сброс напр пер"},
     {"Значение несбрасываемого максимума напряжения, В", "Дата возникновения несбрасываемого максимума напряжения",
      "Значение сбрасываемого максимума напряжения, В", "Дата возникновения сбрасываемого максимума напряжения",
      "Команда сброса максимума напряжения", "Команда сброса максимума напряжения под перемычкой"}},
    {{"Ток несбр", "Дата тока несбр", "Ток сбр", "Дата тока сбр", "Сброс ток", "Сброс ток пер"},
     {"Значение несбрасываемого максимума тока, А", "Дата возникновения несбрасываемого максимума тока",
      "Значение сбрасываемого максимума тока, А", "Дата возникновения сбрасываемого максимума тока",
      "Команда сброса максимума тока", "Команда сброса максимума тока под перемычкой"}},
    {{"Мощность несбр", "Дата мощн несбр", "Мощность сбр", "Дата мощн сбр", "Сброс мощн", "Сброс мощн пер"},
     {"Значение несбрасываемого максимума мощности, кВт", "Дата возникновения несбрасываемого максимума мощности",
      "Значение сбрасываемого максимума мощности, кВт", "Дата возникновения сбрасываемого максимума мощности",
      "Команда сброса максимума мощности", "Команда сброса максимума мощности под перемычкой"}},
};

class TBuilder {
 public:
  explicit TBuilder(TMerc200Catalogue& ACatalogue) : C(ACatalogue) {}

  // Appends the group to Groups and makes it the target of every later row until the next Open or
  // Into.
  void Open(const std::string& AGroup) {
    C.Groups.push_back(AGroup);
    FGroup = AGroup;
  }
  // The group rows go to without opening it (one an inherited builder opened).
  void Into(const std::string& AGroup) { FGroup = AGroup; }

  // Ids are the count after the push, so the first block is 1 and 0 stays free to mean none in Add
  // and AddLiteral.
  uint16_t Block(uint8_t ACmd, bool AWrite) {
    C.Blocks.push_back({ACmd, AWrite});
    return uint16_t(C.Blocks.size());
  }

  // A row; without blocks given it gets its own by its access.
  void Add(std::string AName, std::string ADescription, uint8_t ARead, uint8_t AWrite, uint8_t ASub, uint8_t AIndex,
           uint8_t ABit, uint16_t AVType, TMerc200Access AAccess, uint16_t AReadBlock = 0, uint16_t AWriteBlock = 0) {
    TMerc200Param p;
    p.Group = FGroup;
    p.Name = std::move(AName);
    p.Description = std::move(ADescription);
    p.ReadCmd = ARead, p.WriteCmd = AWrite, p.SubCmd = ASub, p.Index = AIndex, p.BitIndex = ABit;
    p.VType = AVType;
    p.Access = AAccess;
    // When either block is given, both are taken as given, so a zero one stays without a block.
    // Only rows with neither get blocks made by their access: read-only rows get just a read
    // block, write-only rows just a write block, and full rows both.
    if (AReadBlock || AWriteBlock) {
      p.ReadBlock = AReadBlock, p.WriteBlock = AWriteBlock;
    } else {
      if (AAccess != maWrite) p.ReadBlock = Block(ARead, false);
      if (AAccess != maRead) p.WriteBlock = Block(AWrite, true);
    }
    C.Rows.push_back(std::move(p));
  }

  template <size_t N>
  void AddLiteral(const TLiteralRow (&ARows)[N]) {
    // A run starts where Share differs from the current run, and its blocks come from that first
    // row's commands. Share 0 ends the run, so a later row with the same number starts new blocks.
    // Example: in kDisplay200, run 1 gives four rows one 0x67 read and one 0x0D write block, and
    // run 2 gives the next eight rows one 0x2A and one 0x09 block.
    uint8_t run = 0;
    uint16_t read = 0, write = 0;
    for (const TLiteralRow& r : ARows) {
      if (r.Share && r.Share != run) {
        run = r.Share;
        read = r.Read ? Block(r.Read, false) : 0;
        write = r.Write ? Block(r.Write, true) : 0;
      } else if (!r.Share) {
        run = 0;
      }
      // Shared rows take a run block only where they have that command themselves; unshared rows
      // pass 0, 0 and get their own blocks in Add.
      Add(r.Name, r.Description ? r.Description : r.Name, r.Read, r.Write, r.Sub, r.Index, r.Bit, r.VType, r.Access,
          r.Share ? (r.Read ? read : 0) : 0, r.Share ? (r.Write ? write : 0) : 0);
    }
  }

  // Twelve months and the current one: four tariffs each, on blocks of ACmd.
  void MonthSlices(uint8_t ACmd) {
    // Makes thirteen read blocks, one per month. Months 1 to 12 use sub m - 1 and the current
    // month sub 15. Tariff t sits at offset 4 * (t - 1), e.g. tariff 3 at 8.
    for (int m = 1; m <= 13; ++m) {
      const uint16_t block = Block(ACmd, false);
      for (int t = 1; t <= 4; ++t) {
        if (m <= 12)
          Add(fmt::format("Срез тарифа {} на {}", t, Merc200MonthName(m)),
              fmt::format("Значение потребленной эл. энергии по тарифу №{} на месяц {}, Вт", t, Merc200MonthName(m)),
              ACmd, 0, uint8_t(m - 1), uint8_t(4 * (t - 1)), 0, 5, maRead, block);
        else
          Add(fmt::format("Срез тарифа {} за тек месяц", t),
              fmt::format("Значение потребленной эл. энергии по тарифу №{} за текущий месяц, Вт", t), ACmd, 0, 15,
              uint8_t(4 * (t - 1)), 0, 5, maRead, block);
      }
    }
  }

  void TariffEnergies(uint8_t ACmd, const char* AName, const char* ADescription) {
    // AName and ADescription each carry one {} that fmt fills with the tariff number at run time;
    // the four rows share this read block.
    const uint16_t block = Block(ACmd, false);
    for (int t = 1; t <= 4; ++t)
      Add(fmt::format(fmt::runtime(AName), t), fmt::format(fmt::runtime(ADescription), t), ACmd, 0, 0,
          uint8_t(4 * (t - 1)), 0, 5, maRead, block);
  }

  void TariffZones() {
    for (int m = 1; m <= 12; ++m) {
      Open(fmt::format("Тарифные зоны на {} месяц", Merc200MonthName(m)));
      for (int d = 0; d <= 7; ++d) {
        // Sub packs month and day as m * 16 + d, e.g. m 3 and d 2 give 50; d 7 takes the holiday
        // name from Merc200DayName.
        const uint8_t sub = uint8_t(m * 16 + d);
        // Each month-day pair gets its own 0x31 read and 0x11 write block, 96 pairs in all, each
        // shared by its 24 rows.
        const uint16_t read = Block(0x31, false), write = Block(0x11, true);
        const char* day = Merc200DayName(d);
        for (int z = 1; z <= 8; ++z) {
          // Zone z uses two bytes from 2 * (z - 1): the tariff row has bit 7 and the hour row bit
          // 0 of the first byte, and the minute row takes the next byte.
          const uint8_t at = uint8_t(2 * (z - 1));
          Add(fmt::format("Номер тарифа {}-{}", day, z), fmt::format("Номер тарифа тарифной зоны №{} на день {}", z, day),
              0x31, 0x11, sub, at, 7, 17, maFull, read, write);
          Add(fmt::format("Час смены тарифа зоны {}-{}", day, z),
              fmt::format("Час смены тарифа тарифной зоны №{} на день {}", z, day), 0x31, 0x11, sub, at, 0, 17, maFull,
              read, write);
          Add(fmt::format("Минута смены тарифа зоны {}-{}", day, z),
              fmt::format("Минута смены тарифа тарифной зоны №{} на день {}", z, day), 0x31, 0x11, sub,
              uint8_t(at + 1), 0, 17, maFull, read, write);
        }
      }
    }
  }

  void Holidays() {
    for (int h = 0; h <= 1; ++h) {
      // Blocks are made before Open, which leaves their ids unaffected. Half h uses sub h, and day
      // n takes byte 2 * (n - 1) for the day and the byte after it for the month.
      const uint16_t read = Block(0x30, false), write = Block(0x10, true);
      Open(h == 0 ? "Первая половина таблицы празничных дней" : "Вторая половина таблицы празничных дней");
      for (int n = 1; n <= 8; ++n) {
        Add(fmt::format("Дата дня №{}", n), fmt::format("День месяца праздничного дня №{}", n), 0x30, 0x10, uint8_t(h),
            uint8_t(2 * (n - 1)), 0, 17, maFull, read, write);
        Add(fmt::format("Месяц дня №{}", n), fmt::format("Месяц праздничного дня №{}", n), 0x30, 0x10, uint8_t(h),
            uint8_t(2 * (n - 1) + 1), 0, 17, maFull, read, write);
      }
    }
  }

  void TariffLimits() {
    Open("Потарифные лимиты");
    // One 0x6E read block serves all eight rows. Limit t starts at offset 4 * (t - 1) with bit
    // index t - 1, and its exceeded flag sits at offset 4 * (t - 1) + 3.
    const uint16_t block = Block(0x6E, false);
    for (int t = 1; t <= 4; ++t) {
      Add(fmt::format("Лимит тарифа №{}", t), fmt::format("Лимит тарифа №{}, остаток", t), 0x6E, 0, 0,
          uint8_t(4 * (t - 1)), uint8_t(t - 1), 19, maRead, block);
      Add(fmt::format("Лимит №{} превышен", t), fmt::format("Состояние лимита №{}: 0(false) - норма, 1(true) - превышен", t),
          0x6E, 0, 0, uint8_t(4 * (t - 1) + 3), 0, 11, maRead, block);
    }
  }

  void Maximums() {
    Open("Максимумы");
    for (uint8_t k = 0; k < 3; ++k) {
      const TMaximumKind& m = kMaximums[k];
      // Kind k uses sub k with one 0x33 read block; value rows get VType 5 and date rows 7.
      const uint16_t block = Block(0x33, false);
      constexpr uint8_t at[4] = {0, 2, 8, 10};
      for (int i = 0; i < 4; ++i)
        Add(m.Names[i], m.Descriptions[i], 0x33, 0, k, at[i], 0, i % 2 ? 7 : 5, maRead, block);
      // Reset rows pass no block, so Add gives each its own write block.
      Add(m.Names[4], m.Descriptions[4], 0, 0x12, k, 0, 0, 11, maWrite);
      Add(m.Names[5], m.Descriptions[5], 0, 0x13, k, 0, 0, 11, maWrite);
    }
  }

  void Events(uint8_t ACmd, const char* AGroup, const char* AEvent) {
    Open(AGroup);
    // Each of the 64 events has its own read block with sub e - 1, the state at index 0 and the
    // date at index 1, making 128 rows per group.
    for (int e = 1; e <= 64; ++e) {
      const uint16_t block = Block(ACmd, false);
      Add(fmt::format("Со" "c" "тояние №{}", e), AEvent, ACmd, 0, uint8_t(e - 1), 0, 0, 11, maRead, block);
      Add(fmt::format("Дата №{}", e), "Дата возникновения события", ACmd, 0, uint8_t(e - 1), 1, 0, 7, maRead, block);
    }
  }

 private:
  TMerc200Catalogue& C;
  std::string FGroup;
};

std::unique_ptr<TMerc200Catalogue> Build(TMerc200Kind AKind) {
  auto c = std::make_unique<TMerc200Catalogue>();
  TBuilder b(*c);
  // Every kind but M200 counts as 203 here, so M206 gets the 203 rows as well as its own.
  const bool m203 = AKind != TMerc200Kind::M200, m206 = AKind == TMerc200Kind::M206;
  // Common values.
  b.Open("Общие параметры");
  b.AddLiteral(kCommon200);
  // Each AddLiteral call starts with run 0, so runs never carry over between tables.
  if (m203) b.AddLiteral(kCommon203);
  if (m206) b.AddLiteral(kCommon206);
  // Month slices.
  b.Open("Срезы энергий по месяцам");
  b.MonthSlices(0x32);
  if (m206) {
    b.Open("Срезы реактивных энергий по месяцам");
    b.MonthSlices(0x38);
  }
  b.Open("Календарь");
  b.AddLiteral(kCalendar);
  // Tariffs: the accumulators, the zones, then what the 203 and 206 add.
  b.Open("Тарифные аккумуляторы");
  b.Add("Количество тарифов", "Количество действующих тарифов", 0x2E, 0x0A, 0, 0, 0, 17, maFull);
  b.TariffEnergies(0x27, "Энергия тарифа {}", "Значение потребленной эл. энергии по тарифу №{}, Вт*ч");
  b.TariffZones();
  if (m203) {
    // TariffZones left the last month group open, so Into points back at the accumulators without
    // listing that group again.
    b.Into("Тарифные аккумуляторы");
    b.Add("Текущий тариф", "Номер текущего тарифа", 0x60, 0x0B, 0, 0, 0, 17, maFull);
    b.TariffLimits();
  }
  if (m206) {
    b.Into("Тарифные аккумуляторы");
    b.TariffEnergies(0x85, "Реакт энергия тарифа {}", "Значение потребленной реактивнйо эл. энергии по тарифу №{}, Вт*ч");
  }
  b.Holidays();
  b.Open("Настройки индикации");
  b.AddLiteral(kDisplay200);
  if (m203) b.AddLiteral(kDisplay203);
  if (m203) {
    b.Maximums();
    b.Events(0x34, "Буфер событий вкл/выкл", "Событие: 0(false) - включение, 1(true) - выключение");
    b.Events(0x35, "Буфер событий откр/закр", "Событие: 0(false) - открытие, 1(true) - закрытие");
  }
  // The index is filled only from the finished rows, after every group is built.
  for (const TMerc200Param& row : c->Rows) c->Index.Add(row);
  return c;
}

}  // namespace

const char* Merc200DayName(int ADay) {
  static constexpr const char* kDays[] = {"воскресенье", "понедельник", "вторник", "среда",
                                          "четверг",     "пятница",     "суббота"};
  // Day 0 is Sunday through 6 Saturday; anything else, such as the 7 that TariffZones passes,
  // gives the holiday name.
  return ADay >= 0 && ADay <= 6 ? kDays[ADay] : "праздник";
}

const char* Merc200MonthName(int AMonth) {
  static constexpr const char* kMonths[] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                            "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
  // Months 1 to 11 map directly; 12 and any out-of-range value give December.
  return AMonth >= 1 && AMonth <= 11 ? kMonths[AMonth - 1] : kMonths[11];
}

const TMerc200Catalogue& Merc200Catalogue(TMerc200Kind AKind) {
  static const std::array<std::unique_ptr<TMerc200Catalogue>, 3> kinds = {
      Build(TMerc200Kind::M200), Build(TMerc200Kind::M203), Build(TMerc200Kind::M206)};
  // The three catalogues are built once, on the first call, and indexed by the kind's numeric
  // value, which must be 0 to 2 in the order built.
  return *kinds[size_t(AKind)];
}

}  // namespace zorvu
