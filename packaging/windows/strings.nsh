; The texts of the installer's own pages; the pages that come with NSIS
; bring their own Portuguese (Brazil).
LangString SetupDescription ${LANG_PORTUGUESEBR} "Instalação do Quorvin"
LangString WelcomeText ${LANG_PORTUGUESEBR} "O Quorvin recebe os códigos lidos por um aplicativo de celular na rede local e mostra cada um numa pequena janela no canto da tela.$\r$\n$\r$\nEle será instalado só para você, na pasta $\"$INSTDIR$\". Não é preciso ser administrador.$\r$\n$\r$\nClique em Próximo para continuar."
LangString StartupTitle ${LANG_PORTUGUESEBR} "Inicialização"
LangString StartupSubtitle ${LANG_PORTUGUESEBR} "Escolha se o Quorvin deve abrir junto com o Windows."
LangString StartupExplanation ${LANG_PORTUGUESEBR} "O Quorvin só recebe os códigos lidos enquanto está aberto. Com esta opção marcada, ele é aberto automaticamente sempre que você entrar no Windows."
LangString StartupOption ${LANG_PORTUGUESEBR} "Iniciar o Quorvin com o Windows"
