/*
 * Installs and removes the quibex command link as logged actions. Each action calls
 * CommandLineTool with a callback that runs every command line through the machine's
 * runAsAdministrator, and afterwards commandLineTool state is set from the link's status read
 * afresh.
 */
#include "model/ToolActions.hpp"

#include "model/ActionCautions.hpp"
#include "model/MainThread.hpp"
#include "model/ModelContext.hpp"
#include "system/CommandLineTool.hpp"
#include "system/Machine.hpp"

namespace quibex {

ToolActions::ToolActions(ModelContext& context) : m_context(context) {}

asio::awaitable<void> ToolActions::install() {
    MainThread::check("ToolActions::install");
    // Copied, since both the title and the detail use it.
    const std::filesystem::path directory = m_context.machine().locations().linkDirectory;
    LoggedAction action{"Installing the quibex command in " + directory.string(),
                        "Links " + (directory / "quibex").string() +
                            " to the script inside Quibex Helper. It only changes the programs you "
                            "start with it, like quibex -- npm run dev.",
                        ActionCautions::installCommandLineTool(), [target = m_context.options().machine] {
                            // The inner callback refers to the captured machine pointer, so it is
                            // only good while this install call runs.
                            CommandLineTool::install(
                                target->locations(),
                                [&target](const std::string& line) { target->runAsAdministrator(line); },
                                target->commandLineToolOwner());
                        }};
    // The result is not checked: the status is read either way, so a failed or partial install
    // shows what is really there.
    co_await m_context.runLogged(std::move(action));
    m_context.state().commandLineTool.set(CommandLineTool::status(m_context.machine().locations()));
}

asio::awaitable<void> ToolActions::uninstall() {
    MainThread::check("ToolActions::uninstall");
    LoggedAction action{"Removing the quibex command from " + m_context.machine().locations().linkDirectory.string(),
                        std::nullopt, ActionCautions::uninstallCommandLineTool(),
                        [target = m_context.options().machine] {
                            CommandLineTool::uninstall(target->locations(), [&target](const std::string& line) {
                                target->runAsAdministrator(line);
                            });
                        }};
    // As with install, the status read below tells what is left.
    co_await m_context.runLogged(std::move(action));
    m_context.state().commandLineTool.set(CommandLineTool::status(m_context.machine().locations()));
}

} // namespace quibex
