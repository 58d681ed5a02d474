import { mount } from 'svelte';
import './styles/app.css';
import './transfers/transfers.css';
import MainWindow from './main/MainWindow.svelte';
import TransfersWindow from './transfers/TransfersWindow.svelte';

/** Mounts the root view the page address asks for: "#transfers" or the main window. */
function mountRootView(): void {
  const target = document.getElementById('app');
  if (!target) return;
  const fragment = window.location.hash.replace(/^#/, '');
  if (fragment === 'transfers') mount(TransfersWindow, { target });
  else mount(MainWindow, { target });
}

mountRootView();
