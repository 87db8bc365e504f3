# The test files compiled on their own, not joined with the other test
# files of their folder (corvane_joined_tests in CorvaneFolders.cmake): a
# helper, constant or fixture of theirs has the name of one in another test
# file of the folder, or they bring a namespace into the file's scope
# (`using namespace`). A joined source that fails to compile with
# "redefinition of" or "ambiguous" between two test files needs one of them
# here (or a name of its own for the helper). Paths from the source folder.
set(CORVANE_OWN_UNIT_TESTS
  admin/DomainObject_test.cpp
  admin/IMMessage_test.cpp
  admin/Mailer_test.cpp
  cli/AccountConcurrency_test.cpp
  config/AccountOperations_test.cpp
  config/DomainOperations_test.cpp
  config/DomainVariables_test.cpp
  config/RemoteAccountVariables_test.cpp
  core/GlobalLocks_test.cpp
  core/MailboxFolders_test.cpp
  core/ServiceProcess_test.cpp
  crypto/hash/OwnDigests_test.cpp
  crypto/hash/SapphireHash_test.cpp
  crypto/hash/ShaBlocks_test.cpp
  crypto/hash/SnefruHash_test.cpp
  db/DBPool_test.cpp
  db/SQLText_test.cpp
  db/SQLiteDB_test.cpp
  groupware/convert/EventVersit_test.cpp
  groupware/convert/VersitXML_test.cpp
  groupware/store/GWDataExport_test.cpp
  groupware/store/GWEvents_test.cpp
  groupware/store/GWGroups_test.cpp
  groupware/store/GWHolidayCalls_test.cpp
  groupware/store/GWOwnerCalls_test.cpp
  groupware/store/GWRecurrence_test.cpp
  groupware/store/GWReminders_test.cpp
  groupware/versit/VersitPeers_test.cpp
  groupware/versit/VersitStructured_test.cpp
  groupware/versit/VersitUnit_test.cpp
  im/IMRoomJoin_test.cpp
  mail/antispam/ChallengeImage_test.cpp
  mail/antispam/CommTouchClient_test.cpp
  mail/antispam/HeuristicSpamTests_test.cpp
  mail/antispam/Razor2Client_test.cpp
  mail/antispam/rules/RuleEvaluation_test.cpp
  mail/antivirus/AntiVirusScan_test.cpp
  mail/antivirus/AvastEngine_test.cpp
  mail/antivirus/InfectedAttachments_test.cpp
  mail/delivery/LocalDelivery_test.cpp
  mail/imap/MailboxLocks_test.cpp
  mail/imap/PartsCache_test.cpp
  platform/containers/ObjectCollections_test.cpp
  platform/os/InterProcessLock_test.cpp
  platform/text/EditDistance_test.cpp
  platform/text/IMAPUTF7_test.cpp
  platform/text/NumberUtils_test.cpp
  platform/text/StringUnitUnicode_test.cpp
  platform/text/StringUnit_test.cpp
  sip/SIPCallLog_test.cpp
  sip/SIPMessage_test.cpp
  sip/SIPRules_test.cpp
  smtp/SMTPHousekeeping_test.cpp
  startup/CalendarServiceProcess_test.cpp
  startup/GroupwareDemoProcess_test.cpp
  startup/IMAPServiceProcess_test.cpp
  startup/IMFederationProcess_test.cpp
  startup/IMMessagingProcess_test.cpp
  startup/IMRequestsProcess_test.cpp
  startup/IMRoomChatProcess_test.cpp
  startup/IMRoomsProcess_test.cpp
  startup/IMServiceProcess_test.cpp
  startup/NewcomerInstallation_test.cpp
  startup/POP3ServiceProcess_test.cpp
  startup/RpcDaemon_test.cpp
  startup/SMTPServiceProcess_test.cpp
  store/StorageConversion_test.cpp
)
