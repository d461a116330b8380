// SPDX-License-Identifier: Apache-2.0
// The word lists the generator draws its accounts, mail and add-on data from.
// Texts are CP437 bytes, as a DOS BBS stores them (\x escapes for the
// letters outside ASCII).
#include "kstgen_internal.h"

namespace kstgen::internal {

// Holds the constant word lists, with no logic of its own; the generator's other code draws
// entries from them with its seeded random numbers. The order and length of a list therefore
// belong to the output: adding, removing or moving an entry can change what the same seed
// produces. The views point at string literals, which live as long as the program. The vectors
// themselves are filled at program start, so the initialiser of a global in another source file
// must not read them.
const std::vector<std::string_view> kMaleFirstNames = {
    "James",   "John",    "Robert",  "Michael", "William", "David",  "Richard", "Joseph",
    "Thomas",  "Charles", "Daniel",  "Matthew", "Anthony", "Mark",   "Donald",  "Steven",
    "Paul",    "Andrew",  "Joshua",  "Kenneth", "Kevin",   "Brian",  "George",  "Timothy",
    "Ronald",  "Edward",  "Jason",   "Jeffrey", "Ryan",    "Jacob",  "Gary",    "Nicholas",
    "Eric",    "Jonathan", "Stephen", "Larry",  "Justin",  "Scott",  "Brandon", "Frank",
    "Gregory", "Raymond", "Patrick", "Jack",    "Dennis",  "Jerry",  "Tyler",   "Aaron",
    "Jos\x82", "Henry",   "Douglas", "Peter",   "Adam",    "Nathan", "Zachary", "Walter",
    "Kyle",    "Harold",  "Carl",    "Arthur",  "Roger",   "Keith",  "Jeremy",  "Terry",
};

// The last name is split in two literals because "e" is a hex digit and would otherwise become
// part of the escape \x82. In the list above, the same escape ends its literal and needs no split.
const std::vector<std::string_view> kFemaleFirstNames = {
    "Mary",     "Patricia", "Jennifer", "Linda",    "Elizabeth", "Barbara", "Susan",   "Jessica",
    "Sarah",    "Karen",    "Lisa",     "Nancy",    "Betty",     "Margaret", "Sandra", "Ashley",
    "Kimberly", "Emily",    "Donna",    "Michelle", "Carol",     "Amanda",  "Dorothy", "Melissa",
    "Deborah",  "Stephanie", "Rebecca", "Sharon",   "Laura",     "Cynthia", "Kathleen", "Amy",
    "Angela",   "Shirley",  "Anna",     "Brenda",   "Pamela",    "Emma",    "Nicole",  "Helen",
    "Samantha", "Katherine", "Christine", "Debra",  "Rachel",    "Carolyn", "Janet",   "Maria",
    "Heather",  "Diane",    "Julie",    "Joyce",    "Victoria",  "Kelly",   "Christina", "Joan",
    "Evelyn",   "Lauren",   "Judith",   "Olivia",   "Martha",    "Cheryl",  "Megan",   "Ren\x82" "e",
};

// Some names have an inner capital, an apostrophe or a blank (MacLeod, O'Brien, Van Dyke), so code
// that capitalises only the first letter, or splits a full name at its last blank, does not give
// them back. "Schr\x94" "der" is split because "d" is a hex digit; "M\x81ller" is not, because "l"
// is none.
const std::vector<std::string_view> kLastNames = {
    "Smith",     "Johnson",  "Williams", "Brown",    "Jones",     "Garcia",   "Miller",   "Davis",
    "Rodriguez", "Martinez", "Hernandez", "Lopez",   "Gonzalez",  "Wilson",   "Anderson", "Thomas",
    "Taylor",    "Moore",    "Jackson",  "Martin",   "Lee",       "Perez",    "Thompson", "White",
    "Harris",    "Sanchez",  "Clark",    "Ramirez",  "Lewis",     "Robinson", "Walker",   "Young",
    "Allen",     "King",     "Wright",   "Scott",    "Torres",    "Nguyen",   "Hill",     "Flores",
    "Green",     "Adams",    "Nelson",   "Baker",    "Hall",      "Rivera",   "Campbell", "Mitchell",
    "Carter",    "Roberts",  "Gomez",    "Phillips", "Evans",     "Turner",   "Diaz",     "Parker",
    "Cruz",      "Edwards",  "Collins",  "Reyes",    "Stewart",   "Morris",   "Morales",  "Murphy",
    "Cook",      "Rogers",   "Gutierrez", "Ortiz",   "Morgan",    "Cooper",   "Peterson", "Bailey",
    "Reed",      "Kelly",    "Howard",   "Ramos",    "Kim",       "Cox",      "Ward",     "Richardson",
    "Watson",    "Brooks",   "Chavez",   "Wood",     "James",     "Bennett",  "Gray",     "Mendoza",
    "Ruiz",      "Hughes",   "Price",    "Alvarez",  "Castillo",  "Sanders",  "Patel",    "Myers",
    "Long",      "Ross",     "Foster",   "Jimenez",  "McDonald",  "O'Brien",  "MacLeod",  "DeWitt",
    "M\x81ller", "Schr\x94" "der", "Kowalski", "Novak", "Lindqvist", "Dubois",  "Rossi",    "Van Dyke",
};

// With the 72 nouns below, these 64 words make 4608 different pairs. That is far fewer than the
// 65535 accounts a run may ask for, so pairs alone cannot give every account of a large board its
// own handle.
const std::vector<std::string_view> kHandleAdjectives = {
    "DARK",    "IRON",    "SILVER",  "GOLDEN",  "RED",     "BLACK",   "SHADOW",  "MIDNIGHT",
    "CRIMSON", "ELECTRIC", "COSMIC", "SILENT",  "WILD",    "LONE",    "ANCIENT", "RAPID",
    "FROZEN",  "BURNING", "HIDDEN",  "MAD",     "LUCKY",   "ROGUE",   "STEEL",   "NEON",
    "PHANTOM", "SONIC",   "DIGITAL", "ATOMIC",  "TURBO",   "MYSTIC",  "SAVAGE",  "GHOST",
    "NIGHT",   "STORM",   "THUNDER", "CYBER",   "ACID",    "CHROME",  "VELVET",  "CRYSTAL",
    "OMEGA",   "ALPHA",   "DELTA",   "NOBLE",   "DEAD",    "ANGRY",   "HAPPY",   "SLEEPY",
    "SMOKEY",  "STATIC",  "BINARY",  "PIXEL",   "QUANTUM", "ROCKET",  "SOLAR",   "LUNAR",
    "ARCTIC",  "DESERT",  "JADE",    "COPPER",  "SCARLET", "EMERALD", "AZURE",   "IVORY",
};

// The longest nouns have 9 letters and the longest adjectives 8, so a pair with a blank between
// takes up to 18 characters. A longer word raises that figure, which matters for a name field of
// fixed size.
const std::vector<std::string_view> kHandleNouns = {
    "WOLF",     "HAWK",    "DRAGON",  "KNIGHT",  "WIZARD",   "RIDER",   "HUNTER",  "PHOENIX",
    "TIGER",    "RAVEN",   "VIPER",   "FALCON",  "SPECTRE",  "NOMAD",   "PILGRIM", "SAMURAI",
    "NINJA",    "PIRATE",  "BANDIT",  "OUTLAW",  "RANGER",   "SCOUT",   "PILOT",   "HACKER",
    "PHREAK",   "CODER",   "MODEM",   "BYTE",    "SECTOR",   "CIRCUIT", "SIGNAL",  "CARRIER",
    "FOX",      "BEAR",    "EAGLE",   "SHARK",   "COBRA",    "SCORPION", "SPIDER", "MANTIS",
    "STAR",     "COMET",   "NOVA",    "PLANET",  "ORBIT",    "GALAXY",  "NEBULA",  "QUASAR",
    "BLADE",    "SWORD",   "ARROW",   "HAMMER",  "SHIELD",   "LANCE",   "DAGGER",  "AXE",
    "MONK",     "PRIEST",  "BARON",   "DUKE",    "PRINCE",   "JESTER",  "BARD",    "SAGE",
    "STRANGER", "DRIFTER", "WANDERER", "GAMBLER", "PREACHER", "DOCTOR", "PROFESSOR", "CAPTAIN",
    "LIGHTNING", "FLAME",  "FROST",   "TEMPEST", "CYCLONE",  "AVALANCHE", "ECLIPSE", "HORIZON",
};

// Complete handles of one word, in capitals like the two lists above. The longest, SYSOPWANNABE,
// has 12 characters. NIGHTHAWK is also NIGHT and HAWK from those lists, and differs from that pair
// only by the blank.
const std::vector<std::string_view> kSingleHandles = {
    "MAVERICK",  "NIGHTHAWK", "CYBERPUNK", "DEADBEEF",  "ZEPHYR",    "GRYPHON",   "WARLOCK",
    "NECROMANCER", "OVERLORD", "SYSTEM32", "BLACKJACK", "GUNSLINGER", "TRAILBLAZER", "STARGAZER",
    "MOONSHINE", "WILDCARD",  "JOKER",     "BANSHEE",   "GOBLIN",    "TROLL",     "KRAKEN",
    "LEVIATHAN", "MEDUSA",    "MINOTAUR",  "CENTAUR",   "HYDRA",     "CHIMERA",   "BASILISK",
    "SPARKY",    "BUZZ",      "TANK",      "MOOSE",     "BUBBA",     "SKIPPER",   "DOC",
    "ZIGGY",     "ROCKY",     "SLICK",     "SNAKE",     "ACE",       "DUSTY",     "RUSTY",
    "TECHNO",    "GIZMO",     "GADGET",    "WIDGET",    "TURBOCAT",  "MEGABYTE",  "KILOBAUD",
    "BAUDRATE",  "HAYES",     "ZMODEM",    "SYSOPWANNABE", "LURKER",  "NEWBIE",    "OLDTIMER",
};

// Handles as an import from another system or a typo might leave them:
// lower-case letters and CP437 letters, which sort after A to Z.
const std::vector<std::string_view> kOddHandles = {
    "Gray Fox", "sKaTeR", "the Dude", "Mr. Wizard", "dBase King", "Lady Luck",
    "REN\x90",  "JOS\x90", "NI\xa5O",  "\x8fSA",     "M\x9aLLER",  "Zorro",
};

// Each row keeps a city together with its state or province, the first three digits of its postal
// code and its telephone area code, so that values taken from one row agree with each other. The
// codes are strings because a leading zero counts, as in "021" for Boston. The Canadian cities
// have an empty postal prefix, as their codes are not made of digits alone; code that builds a
// postal code must treat the empty prefix as a case of its own.
const std::vector<CityRec> kCities = {
    {"New York", "NY", "100", "212"},      {"Brooklyn", "NY", "112", "718"},
    {"Buffalo", "NY", "142", "716"},       {"Boston", "MA", "021", "617"},
    {"Worcester", "MA", "016", "508"},     {"Providence", "RI", "029", "401"},
    {"Hartford", "CT", "061", "860"},      {"Philadelphia", "PA", "191", "215"},
    {"Pittsburgh", "PA", "152", "412"},    {"Baltimore", "MD", "212", "410"},
    {"Richmond", "VA", "232", "804"},      {"Raleigh", "NC", "276", "919"},
    {"Charlotte", "NC", "282", "704"},     {"Atlanta", "GA", "303", "404"},
    {"Miami", "FL", "331", "305"},         {"Tampa", "FL", "336", "813"},
    {"Orlando", "FL", "328", "407"},       {"Nashville", "TN", "372", "615"},
    {"Memphis", "TN", "381", "901"},       {"Louisville", "KY", "402", "502"},
    {"Cleveland", "OH", "441", "216"},     {"Columbus", "OH", "432", "614"},
    {"Cincinnati", "OH", "452", "513"},    {"Detroit", "MI", "482", "313"},
    {"Grand Rapids", "MI", "495", "616"},  {"Chicago", "IL", "606", "312"},
    {"Springfield", "IL", "627", "217"},   {"Indianapolis", "IN", "462", "317"},
    {"Milwaukee", "WI", "532", "414"},     {"Minneapolis", "MN", "554", "612"},
    {"St. Louis", "MO", "631", "314"},     {"Kansas City", "MO", "641", "816"},
    {"Omaha", "NE", "681", "402"},         {"Dallas", "TX", "752", "214"},
    {"Houston", "TX", "770", "713"},       {"Austin", "TX", "787", "512"},
    {"San Antonio", "TX", "782", "210"},   {"Oklahoma City", "OK", "731", "405"},
    {"Denver", "CO", "802", "303"},        {"Salt Lake City", "UT", "841", "801"},
    {"Phoenix", "AZ", "850", "602"},       {"Albuquerque", "NM", "871", "505"},
    {"Las Vegas", "NV", "891", "702"},     {"Los Angeles", "CA", "900", "213"},
    {"San Diego", "CA", "921", "619"},     {"San Jose", "CA", "951", "408"},
    {"San Francisco", "CA", "941", "415"}, {"Sacramento", "CA", "958", "916"},
    {"Portland", "OR", "972", "503"},      {"Seattle", "WA", "981", "206"},
    {"Spokane", "WA", "992", "509"},       {"Anchorage", "AK", "995", "907"},
    {"Honolulu", "HI", "968", "808"},      {"Toronto", "ON", "", "416"},
    {"Ottawa", "ON", "", "613"},           {"Vancouver", "BC", "", "604"},
};

// Names without a suffix, which has its own list below. The longest is Washington with 10 letters;
// with a blank and a suffix of four letters it takes 15 characters, before any house number.
const std::vector<std::string_view> kStreetNames = {
    "Main",     "Oak",      "Pine",     "Maple",    "Cedar",    "Elm",      "Washington",
    "Lake",     "Hill",     "Park",     "Walnut",   "Sunset",   "Lincoln",  "Jackson",
    "Church",   "River",    "Highland", "Willow",   "Mill",     "Spring",   "Jefferson",
    "Franklin", "Center",   "Forest",   "Meadow",   "Ridge",    "Valley",   "Chestnut",
    "Broadway", "Market",   "Union",    "Cherry",   "Hickory",  "Birch",    "Dogwood",
    "Adams",    "Madison",  "Monroe",   "Prospect", "Railroad", "Orchard",  "Water",
    "King",     "Queen",    "Front",    "Second",   "Third",    "Fourth",   "Fifth",
    "College",  "School",   "Liberty",  "Grove",    "Summit",   "Harbor",   "Bay",
};

// Abbreviations without a full stop, each of two to four letters.
const std::vector<std::string_view> kStreetSuffixes = {
    "St", "Ave", "Rd", "Blvd", "Ln", "Dr", "Ct", "Way", "Pl", "Cir", "Pkwy", "Ter",
};

// The wording is fixed and holds no account data. A note such as "Under 18" agrees with the
// account's birth date only if the code that chooses it sees to that. The longest notes have 41
// characters, a figure to keep in mind when adding one to a field of fixed size.
const std::vector<std::string_view> kNotes = {
    "Verified by voice call",
    "Co-SysOp of the Amiga areas",
    "Runs the Fidonet feed at night",
    "Asked for more file time, granted",
    "Lost password twice - verify before reset",
    "Sent registration check",
    "Friend of the SysOp from work",
    "Uploads lots of shareware, good ratio",
    "Warned about flaming in the debate sub",
    "Moved to a new address, check mail",
    "Local user meeting organiser",
    "Beta tester for the new door games",
    "Paid for a year of extra access",
    "Knows the old system from 1989",
    "Duplicate of another account? Check phone",
    "Under 18 - parental permission on file",
};

const std::vector<std::string_view> kMacros = {
    "Thanks for the files!",
    "Greetings from the frozen north",
    "/* Signed, your friendly neighbourhood lurker */",
    "Hello all, just checking in.",
    "See you at the next user meeting!",
    "ATDT555-0100",
    "Please add the latest PKZIP to the files area",
    "Sorry for the late reply, busy week.",
    "Keep on BBSing!",
    "Anyone up for a game of TradeWars?",
    "--- Sent from my 486DX2/66",
    "Bye for now :-)",
};

// Titles for letters between accounts, for network mail and for deleted entries. Each is drawn by
// itself, so a "Re:" title does not mean that the letter it answers exists, and the text below a
// title has no connection with it. The longest has 35 characters.
const std::vector<std::string_view> kMailSubjects = {
    "Hello!",                       "Re: Your upload",
    "Welcome to the board",         "Question about the file areas",
    "Meeting on Saturday",          "Re: Meeting on Saturday",
    "Door game high scores",        "Got your message",
    "Need help with my modem",      "Re: Need help with my modem",
    "Your account",                 "Thanks!",
    "Looking for a program",        "Re: Looking for a program",
    "Long time no see",             "Pizza night",
    "Fidonet echo question",        "Trade Wars alliance?",
    "File ratio",                   "Access request",
    "Birthday greetings",           "Re: Birthday greetings",
    "Lost password",                "New echo areas",
    "Bug in the BBS list",          "Net mail test",
    "Your post in General",         "Selling my old 2400 baud modem",
    "Anyone have a spare 40MB drive?", "Re: Anyone have a spare 40MB drive?",
};

// AddMassMail draws one of these for a whole mailing and puts it in the entry of every recipient.
// The sender is always the SysOp's account, so a title here has to suit an announcement by the
// board.
const std::vector<std::string_view> kMassSubjects = {
    "Welcome to the new system!",
    "Board downtime this weekend",
    "New file areas are open",
    "User meeting next Friday",
    "Please update your address",
    "Annual registration drive",
};

// TextLines uses each of the 30 lines once before any comes back: a letter of up to 30 lines has
// no repeats, and one of 60 has each line twice. The list must not be empty, because the line
// number is taken modulo its size. The entries carry no line ends, since TextLines adds them, and
// must not contain CTRL-Z, which StoreBlocks puts at the end of a text.
const std::vector<std::string_view> kBodyLines = {
    "Hi there, just wanted to drop you a line.",
    "I saw your post in the General sub and had to reply.",
    "Do you still have that copy of the game you mentioned?",
    "My modem keeps dropping carrier around midnight.",
    "The new file areas look great, thanks for setting them up.",
    "Let me know if you are coming to the user meeting.",
    "I uploaded the latest version to the utilities area.",
    "Could you check why my ratio shows zero downloads?",
    "We should team up in TradeWars next week.",
    "The echo has been quiet lately, hope it picks up.",
    "I finally upgraded to a 14.4 modem, what a difference!",
    "Thanks for the help with my config files.",
    "Happy birthday! Hope you have a great day.",
    "Did you get the disk I mailed you?",
    "My sister wants an account too, is that OK?",
    "The door game crashed when I tried to save.",
    "I will be away for two weeks, see you when I am back.",
    "Can you add me to the Amiga conference?",
    "Long time no see, how have you been?",
    "Pizza at my place on Friday, bring your computer.",
    "Somebody keeps taking my spot in the BBS list.",
    "I think the net mail to node 4567 got lost.",
    "Is there a way to change my screen length?",
    "Great talking with you in chat last night.",
    "Do you know where I can find the QWK reader?",
    "I found a bug in the message editor, it eats tabs.",
    "Just testing the mail system, please ignore.",
    "Sorry for the long silence, work has been crazy.",
    "The files you asked for are in the upload area now.",
    "Take care and keep in touch.",
};

// Each line holds exactly one %s as the place for a name. A new line needs the same single %s and
// no other percent sign, or it would not fit code that fills in one name.
const std::vector<std::string_view> kShortMessages = {
    "%s read your mail.",
    "%s sent you e-mail.",
    "%s validated your upload.",
    "%s replied to your post in General.",
    "%s challenged you in the door game.",
    "%s has updated your access.",
    "%s would like to chat with you.",
};

// The number of answers differs from question to question, from none to six. Code that draws a
// vote must take the range from the question's own list and pass over the cleared slot, which has
// nothing to choose from. That slot stays in place so that the question after it keeps index 5.
const std::vector<VotingQuestion> kVotingQuestions = {
    {"What is your favourite door game?",
     {"Legend of the Red Dragon", "TradeWars 2002", "Barren Realms Elite", "Usurper",
      "None, I only read messages"}},
    {"What modem do you call with?",
     {"2400 baud", "9600 baud", "14.4k", "28.8k", "33.6k", "Telnet"}},
    {"Should the board add more file areas?", {"Yes", "No", "Don't care"}},
    {"How did you hear about this board?",
     {"A friend", "A BBS list", "A user group", "Saw it on another board"}},
    {"", {}},  // a question slot the SysOp cleared
    {"Best time for the next user meeting?",
     {"Friday evening", "Saturday afternoon", "Sunday brunch"}},
};

// Names for other systems; the demo board's own name, set in MakeConfig, is not among them.
const std::vector<std::string_view> kBoardNames = {
    "The Rusty Anchor",   "Dragon's Lair BBS",  "Silicon Valley Exchange", "The Dungeon",
    "Night Owl Systems",  "The Outer Limits",   "Pirate's Cove",           "The Byte Stop",
    "Electric Dreams",    "The Tavern",         "Cyberia",                 "Lighthouse BBS",
};

// None is longer than four letters, and SETU and PATC are cut to that length. A DOS file name
// allows eight characters before the dot, so four remain free to tell files with the same base
// apart.
const std::vector<std::string_view> kAttachBases = {
    "NOTE", "PIC", "SETU", "CFG", "LOG", "DOC", "MAP", "SAV", "PATC", "READ",
};

// Three letters each, the most a DOS name allows, and without the dot. DOC is also a base above,
// so a name can have it on both sides of the dot.
const std::vector<std::string_view> kAttachExtensions = {
    "TXT", "GIF", "ZIP", "ARJ", "DOC", "EXE", "LZH", "JPG",
};

// ComputerTypesText writes these one per line in this order, so the position here is also the line
// in that text. A new type put in the middle moves all the later ones, and an entry must not
// contain a line end.
const std::vector<std::string_view> kComputerTypes = {
    "IBM PC/XT",  "IBM AT (286)", "386SX",       "386DX",      "486SX",
    "486DX",      "Pentium",      "Pentium Pro", "Amiga",      "Atari ST",
    "Macintosh",  "Apple IIgs",   "Commodore 64", "Unix/Linux", "Other",
};

}  // namespace kstgen::internal
